// The platform seam: every call the library makes into the device's platform
// libraries is declared here, and nowhere else. The library's code includes this
// header and nothing of any implementation; which implementation it links is a
// build choice (our stand-in in platform/, or the device maker's libraries).
//
// Texts are NUL-terminated byte strings. Unless a call says otherwise, no call
// keeps a pointer to its arguments after it returns.
#ifndef TAVO_PLATFORM_H
#define TAVO_PLATFORM_H

// A C header: the platform libraries are C libraries.
#include <stddef.h>  // NOLINT(modernize-deprecated-headers)
#include <stdint.h>  // NOLINT(modernize-deprecated-headers)
#include <stdio.h>   // NOLINT(modernize-deprecated-headers)

#define TAVO_PLATFORM_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// ---- Key/value settings file ------------------------------------------------

// The one line form the reader and the writer speak: key, "=", the value between
// double quotes, line feed. Inside the quotes a backslash, a double quote, a line
// feed and a carriage return are written as \\, \", \n and \r.
#define QUILC_KEY_VALUE_LINE_TEMPLATE "%s=\"%s\"\n"

// Looks up `key` in the file at `path` and copies its value, unescaped and
// NUL-terminated, into `value`, which holds `valueSize` bytes.
// Returns a positive number when the key is present and its whole value fit;
// 0 when the key is absent, its only lines cannot be parsed, or its value does
// not fit (nothing is ever truncated); negative when the file cannot be read or
// the arguments are unusable. On any result but a positive one `value` is left
// exactly as it was. The first parseable line of a key wins. `flags` must be 0.
TAVO_PLATFORM_EXPORT int QUILCFileGetKeyValue(const char *path, const char *key, char *value,
                                              size_t valueSize, int flags);

// The largest value, in bytes, that QUILCFileSetKeys accepts: the longest value
// that QUILCFileGetKeyValue returns whole into a 4095-byte buffer with its NUL.
#define QUILC_KEY_VALUE_MAX_LENGTH 4094

typedef struct QUILCSzHash QUILCSzHash;  // NOLINT(modernize-use-using)

// Writes every pair of `hash` into the file at `path`, one line of
// `lineTemplate` each; `lineTemplate` must be QUILC_KEY_VALUE_LINE_TEMPLATE.
// A key that the file already holds has its line replaced where it stands (any
// further lines of that key are dropped); new keys are appended in the order
// they entered the hash; every other line of the file is kept as it was.
// The file is replaced atomically: a reader sees either the old file or the new
// one, an existing file keeps its mode, and no temporary file is left behind.
// Returns 0 on success, negative on failure, in which case the file is
// untouched: also when a value is longer than QUILC_KEY_VALUE_MAX_LENGTH, a key
// is empty or holds "=", a double quote, a line feed or a carriage return.
// `flags` must be 0.
TAVO_PLATFORM_EXPORT int QUILCFileSetKeys(const char *path, QUILCSzHash *hash, int flags,
                                          const char *lineTemplate);

// A new, empty string-to-string hash; `capacity` is a sizing hint, not a limit.
// Returns null when it cannot be made. Release it with QUILCSzHashFree.
TAVO_PLATFORM_EXPORT QUILCSzHash *QUILCSzHashAlloc(int capacity);

// Enters the pair (key, value) into the hash at `*hash`, replacing the value of
// an existing key; the hash keeps its own copies. The call may replace `*hash`
// by another handle, so callers pass the address of their handle variable.
// Returns 0 on success, negative when a pointer is null or memory runs out, in
// which case the hash holds what it held before.
TAVO_PLATFORM_EXPORT int QUILCSzHashSetValue(QUILCSzHash **hash, const char *key,
                                             const char *value);

// Releases a hash made by QUILCSzHashAlloc. Null is allowed and does nothing.
TAVO_PLATFORM_EXPORT void QUILCSzHashFree(QUILCSzHash *hash);

// ---- Service jobs -------------------------------------------------------------

// Whether the service job `job` runs: 1 running, 0 not running, negative when
// it cannot be told (no service manager, the query failed). `flags` must be 0.
TAVO_PLATFORM_EXPORT int QUILServicectlIsJobRunning(const char *job, int flags);

// Start or stop the service job `job` and wait for the service manager's
// answer: 0 on success, negative when the request failed or could not be made.
// The choice lasts: a started job is enabled too, so that it starts again at
// the next boot, and a stopped one disabled, so that it stays stopped.
TAVO_PLATFORM_EXPORT int QUILServicectlJobStart(const char *job);
TAVO_PLATFORM_EXPORT int QUILServicectlJobStop(const char *job);

// ---- Addresses ----------------------------------------------------------------

// Non-zero when `address` is a textual IPv6 address (no brackets, no zone, no
// prefix length), zero otherwise, null included.
TAVO_PLATFORM_EXPORT int BlQUILIsv6IpAddrValid(const char *address);

// ---- Programs -----------------------------------------------------------------

// Runs the program at the absolute path `path` with the arguments that follow
// `flags`, up to a null pointer (the program's argv[0] is `path`), and waits
// for it to end. Never through a shell, never searched for on PATH. The child
// gets the caller's environment as it is at the moment of the call, standard
// input from /dev/null, the caller's standard output and standard error, and
// no other descriptor of the caller's.
// Returns 0 when the program exited with status 0; negative when it could not
// be run, was killed by a signal, or exited with any other status.
// `flags` is the caller's tag for the run (1 for a start, 187 for a stop); it
// changes nothing in how the program is run.
TAVO_PLATFORM_EXPORT int QUILCExecl(const char *path, int flags, ...);

// Runs the program at the absolute path `path` with the arguments that follow
// `mode`, up to a null pointer, and returns a stream of its standard output.
// `mode` must be "r". No shell; the child's standard input and standard error
// are /dev/null and it inherits no other descriptor of the caller's; the
// stream's descriptor is close-on-exec. Returns null when the program cannot
// be started. The stream must be closed with QUILCPclose, never fclose.
TAVO_PLATFORM_EXPORT FILE *QUILCPopen(const char *path, const char *mode, ...);

// Closes a stream of QUILCPopen and waits for its program to end, so that no
// zombie and no descriptor stays behind. Returns the program's exit status
// (0..255), or negative when it was killed by a signal, `stream` did not come
// from QUILCPopen (such a stream is left open and untouched), or waiting
// failed.
TAVO_PLATFORM_EXPORT int QUILCPclose(FILE *stream);

// ---- The device's own address and syslog messages -------------------------------

// The device's external IP address as text (dotted IPv4 or IPv6), newly
// allocated with malloc; the caller releases it with free. The address is that
// of the interface carrying the default route, else the first global address of
// an interface that is up and not a loopback. Null when there is none. Sends no
// traffic.
TAVO_PLATFORM_EXPORT char *TAVOExternalIPGet(void);

// One syslog message, as TAVOSyslogSocketWrite takes it. On the device every
// field is one 32-bit word, 32 bytes in all; the texts are NUL-terminated and
// are read only during the call.
typedef struct SyslogSocketRecord {  // NOLINT(modernize-use-using)
  int format;             // 1 = RFC 5424 (IETF); 0 and every other value = RFC 3164 (BSD)
  int facility;           // 0..23
  int severity;           // 0..7
  const char *timestamp;  // local time, "YYYY-MM-DDTHH:MM:SS"
  const char *hostname;
  const char *appName;
  const char *message;
  uint32_t reserved;  // 0
} SyslogSocketRecord;

#ifdef __cplusplus
#define TAVO_STATIC_ASSERT static_assert
#else
#define TAVO_STATIC_ASSERT _Static_assert
#endif
#if UINTPTR_MAX == 0xFFFFFFFFu
TAVO_STATIC_ASSERT(sizeof(SyslogSocketRecord) == 32,
                   "SyslogSocketRecord is 32 bytes on the device");
TAVO_STATIC_ASSERT(offsetof(SyslogSocketRecord, timestamp) == 12, "timestamp at offset 12");
TAVO_STATIC_ASSERT(offsetof(SyslogSocketRecord, message) == 24, "message at offset 24");
TAVO_STATIC_ASSERT(offsetof(SyslogSocketRecord, reserved) == 28, "reserved at offset 28");
#endif

// Writes one syslog message made from `record` to the connected stream socket
// `socket`, framed for a UNIX-domain stream source: one message, ended by a line
// feed, with the priority facility*8+severity. Every byte is written (short
// writes and EINTR are retried); the socket is left open. Returns 0 on success,
// negative when the record is unusable (a null text, facility or severity out
// of range, a line feed inside a text, a timestamp not of the form above, a
// host name over 255 or an app-name over 48 bytes or either holding a byte
// outside printable US-ASCII 33..126) or the write failed; an unusable record
// writes nothing. An empty host name or app-name is sent as "-".
TAVO_PLATFORM_EXPORT int TAVOSyslogSocketWrite(int socket, const SyslogSocketRecord *record);

#ifdef __cplusplus
}
#endif

#endif  // TAVO_PLATFORM_H
