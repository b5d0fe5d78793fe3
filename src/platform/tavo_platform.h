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
TAVO_PLATFORM_EXPORT int QUILServicectlJobStart(const char *job);
TAVO_PLATFORM_EXPORT int QUILServicectlJobStop(const char *job);

// ---- Addresses ----------------------------------------------------------------

// Non-zero when `address` is a textual IPv6 address (no brackets, no zone, no
// prefix length), zero otherwise, null included.
TAVO_PLATFORM_EXPORT int BlQUILIsv6IpAddrValid(const char *address);

#ifdef __cplusplus
}
#endif

#endif  // TAVO_PLATFORM_H
