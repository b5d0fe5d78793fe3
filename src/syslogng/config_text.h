// The syslog-ng configurations we write: the connection test's daemon and the
// client job's, and the destination block they share.
#ifndef TAVO_SYSLOGNG_CONFIG_TEXT_H
#define TAVO_SYSLOGNG_CONFIG_TEXT_H

#include <list>
#include <optional>
#include <string>
#include <utility>

#include "syslogng/destination_settings.h"

namespace tavo::syslogng {

// The destination of the connection test's daemon, whose counters the
// delivery check reads, and the client job's.
inline constexpr char kTestDestination[] = "d_tavo_internet";
inline constexpr char kJobDestination[] = "d_tavo_server";

// Seconds before the test daemon connects again after a failed connection
// (syslog-ng's default, 60, is longer than a whole connection test).
inline constexpr int kTestTimeReopen = 1;

// The destination `name` (letters, digits and '_') that sends to the server
// of `settings`, once CheckSettings took them, as one block ending in a line
// feed:
//   bsd:  network() with transport tcp, udp or tls (RFC 3164 lines)
//   ietf: syslog() with transport tcp, udp or tls (RFC 5424; octet-counted
//         framing over tcp and tls)
// TLS uses transport tls over tcp, verifies the server's certificate against
// the CA file alone and its name against the server. `timeReopen` is left out
// for syslog-ng's own. E.g. for 127.0.0.1, port "0514", tcp, no TLS, bsd, 4:
//   destination d_x {
//     network("127.0.0.1" port(514) transport("tcp"));
//   };
// and with TLS, ietf, IPv6 and a time-reopen of 1:
//   destination d_x {
//     syslog("::1" port(6514) transport("tls") ip-protocol(6) time-reopen(1)
//       tls(ca-file("/etc/ca.pem") peer-verify(required-trusted)));
//   };
// On a refusal `text` is left as it was.
Refusal DestinationBlock(const std::string &name, const DestinationSettings &settings,
                         std::optional<int> timeReopen, std::string *text);

// The daemon's own messages (its internal() source, every level it emits)
// into the file `logFile`, one a line: "UNIXTIME LEVEL MESSAGE" (see
// syslogng/internal_log.h), written at once, the file mode 0600:
//   source s_tavo_internal { internal(); };
//   destination d_tavo_internal {
//     file("/run/x/internal.log" flush-lines(1) perm(0600)
//       template("${R_UNIXTIME} ${LEVEL} ${MSG}\n"));
//   };
//   log { source(s_tavo_internal); destination(d_tavo_internal); };
// A path that is not absolute or holds a '$' or a control byte is refused
// ("the internal log path cannot be written") and `text` is left as it was.
Refusal InternalLogBlock(const std::string &logFile, std::string *text);

// The whole configuration of the connection test's daemon: a unix-stream
// source at `inputSocket` that reads lines of the settings' format, the
// destination kTestDestination with time-reopen kTestTimeReopen, and the log
// path between them; then, unless `internalLog` is empty, the daemon's own
// account into `internalLog` (InternalLogBlock), from which the connection
// test learns whether the daemon verified its server. On a refusal (of a
// setting, a socket path that holds a control byte, or the internal log
// path) `text` is left as it was.
Refusal TestDaemonConfig(const DestinationSettings &settings, const std::string &inputSocket,
                         const std::string &internalLog, std::string *text);

// Seconds before the client job connects again after its server was away or
// refused: the job forwards again at most this long after the server's
// return (syslog-ng's default, 60, is longer than users wait).
inline constexpr int kJobTimeReopen = 5;

// The name that ties the job's disk buffer to its destination, whatever the
// server: after a change of server, transport or format the next start sends
// what the buffer holds to the new server, and no buffer file of an old
// destination stays behind.
inline constexpr char kJobPersistName[] = "tavo_server";

// The bounds of the job's disk buffer size, in MiB (syslog-ng takes nothing
// below 1 MiB), and the job's setting that gives it.
inline constexpr int kJobBufferMinMib = 1;
inline constexpr int kJobBufferMaxMib = 4096;
inline constexpr char kJobBufferVariable[] = "TAVO_CLIENT_BUFFER_MIB";

// The client job's disk buffer: the directory of its file (the job's state
// directory) and its size in MiB, as decimal text from the job's setting.
struct JobBuffer {
  std::string dir;
  std::string sizeMib;
};

// The client job's settings, as its settings file holds them: the IP type is
// not among them.
struct ClientJobSettings {
  std::string server;
  std::string port;
  std::string transport;
  std::string tls;
  std::string caFile;
  std::string format;
  std::list<std::string> facilities;
  std::list<std::string> severities;
};

// The IP type the job connects with: "6" for an IPv6 literal, "4" for
// anything else (the settings file holds no address family the job could
// trust).
std::string JobIpType(const std::string &server);

// Where the client job takes the local messages from. On a machine booted
// with systemd, journald owns /dev/log and every program's messages reach the
// journal: the job reads them there (syslog-ng's systemd-journal() source,
// which keeps its place in the journal in the daemon's persist file) and
// never competes with the machine's own syslog daemon for the socket.
// Elsewhere the job listens on a unix-dgram socket of its own.
struct LocalSource {
  enum class Kind { kSocket, kJournal };
  Kind kind = Kind::kSocket;
  std::string socket;  // the socket's path, for kSocket

  static LocalSource Socket(std::string path) { return {Kind::kSocket, std::move(path)}; }
  static LocalSource Journal() { return {Kind::kJournal, ""}; }
};

// The rewrite that turns the line feeds of a journal entry into spaces.
inline constexpr char kJobOneLineRewrite[] = "r_tavo_one_line";

// The whole configuration of the client job: the local source of `source`,
// the destination kJobDestination, and a log path through the filter
// f_tavo_select when either list is not empty. A message passes when
// its facility is in the facility list (or that list is empty) and its
// severity in the severity list (or that list is empty).
// A socket source takes each datagram as one message with
// flags(no-multi-line): every line feed, carriage return and NUL byte in it
// becomes a space, so that no local text can end the message early and start
// a second one in the stream to the server (other control bytes pass
// unchanged). The journal source does the same with the rewrite
// kJobOneLineRewrite, and starts, when the persist file holds no place in the
// journal yet (the job's first start), at the journal's end:
//   source s_tavo_local { systemd-journal(read-old-records(no)); };
//   rewrite r_tavo_one_line { subst("[\\r\\n\\x00]", " ", value("MESSAGE") flags(global)); };
//   log { source(s_tavo_local); rewrite(r_tavo_one_line); destination(d_tavo_server); };
// The destination reconnects after kJobTimeReopen seconds and queues into a
// reliable disk buffer in `buffer.dir` of `buffer.sizeMib` MiB under the
// persist name kJobPersistName: what it took survives a restart of the job
// (it may send a message again that the server had got just before the
// stop), and once it is full the destination drops new messages and counts
// them in its dropped counter. E.g. the destination for 127.0.0.1, tcp, bsd,
// /var/lib/x and "64":
//   destination d_tavo_server {
//     network("127.0.0.1" port(514) transport("tcp") time-reopen(5)
//       persist-name("tavo_server")
//       disk-buffer(reliable(yes) disk-buf-size(67108864) mem-buf-size(1048576)
//         dir("/var/lib/x")));
//   };
// Refusals in the order: the settings, the facility list, the severity
// list, the socket path, empty or not writable ("the log socket path cannot
// be written"), the buffer directory ("the buffer directory path cannot be
// written"), the buffer size. On a refusal `text` is left as it was.
Refusal ClientJobConfig(const ClientJobSettings &settings, const LocalSource &source,
                        const JobBuffer &buffer, std::string *text);

// The statements that route syslog-ng's own messages about connections and
// TLS (internal(), filtered to those) into the files `logFile`.0 and
// `logFile`.1, one line a message: "UNIXTIME LEVEL MESSAGE" (see
// syslogng/internal_log.h). The two take turns every 10 seconds, and each
// begins anew when it is older than 9 seconds, so that the two hold at most
// the last 20 seconds in which messages came; the latest message stays until
// a newer one comes. Refused as InternalLogBlock refuses. On a refusal `text`
// is left as it was.
Refusal TurningInternalLogBlock(const std::string &logFile, std::string *text);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_CONFIG_TEXT_H
