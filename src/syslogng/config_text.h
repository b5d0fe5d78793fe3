// The syslog-ng configurations we write: the connection test's daemon and the
// client job's, and the destination block they share.
#ifndef TAVO_SYSLOGNG_CONFIG_TEXT_H
#define TAVO_SYSLOGNG_CONFIG_TEXT_H

#include <list>
#include <optional>
#include <string>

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
// into the file `logFile`, one a line: time stamp, level, message (see
// syslogng/internal_log.h), written at once, the file mode 0600:
//   source s_tavo_internal { internal(); };
//   destination d_tavo_internal {
//     file("/run/x/internal.log" template("${ISODATE} ${LEVEL} ${MSG}\n") flush-lines(1)
//     perm(0600));
//   };
//   log { source(s_tavo_internal); destination(d_tavo_internal); };
// A path that is not absolute or holds a control byte is refused ("the
// internal log path cannot be written") and `text` is left as it was.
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

// The whole configuration of the client job: a unix-dgram source at
// `logSocket`, the destination kJobDestination, and a log path through the
// filter f_tavo_select when either list is not empty. A message passes when
// its facility is in the facility list (or that list is empty) and its
// severity in the severity list (or that list is empty). Refusals in the
// order: the settings, the facility list, the severity list, the socket path
// ("the log socket path cannot be written"). On a refusal `text` is left as
// it was.
Refusal ClientJobConfig(const ClientJobSettings &settings, const std::string &logSocket,
                        std::string *text);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_CONFIG_TEXT_H
