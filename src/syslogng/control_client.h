// A client of a syslog-ng daemon's control socket: one command over one
// connection, with a deadline over the whole exchange.
//
// The protocol, as the daemon speaks it on its UNIX-domain stream control
// socket: the client writes one command line ("STATS\n"); the daemon answers
// with lines, each ended by a line feed, and a last line that is a single
// "." ("...;a;written;1\n.\n"). The daemon keeps the connection open after
// the answer, so the end marker, not the end of the stream, ends it.
//
// Before anything is written the peer is checked: the kernel's credentials of
// the process that listens on the socket (SO_PEERCRED) must be accepted by
// the caller, so that the command reaches, and the answer comes from, the
// daemon the caller means and no other process that got a socket to the path.
#ifndef TAVO_SYSLOGNG_CONTROL_CLIENT_H
#define TAVO_SYSLOGNG_CONTROL_CLIENT_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tavo::syslogng {

// The command that asks for the statistics, in its wire form.
inline constexpr std::string_view kStatsCommand = "STATS\n";

// The longest answer line taken, line feed included, and the most bytes of a
// whole answer: limits that no counter line of a real daemon comes near (a
// driver line is its kind, id and instance: a host name, at most 255 bytes,
// and some 60 more), so that a peer sending without end is cut off.
inline constexpr std::size_t kControlMaxLine = std::size_t{64} * 1024;
inline constexpr std::size_t kControlMaxAnswer = std::size_t{16} * 1024 * 1024;

enum class ControlResult {
  kAnswered,     // every line up to the end marker was read
  kNoSocket,     // the path is too long, or nothing listens there
  kPeerRefused,  // the listening process is not one the caller accepts
  kTimedOut,     // the deadline passed first
  kClosed,       // the daemon closed the connection before the end marker
  kTooLong,      // a line or the answer exceeded the limits above
  kFailed,       // another socket error
};

// The credentials of the process listening on the socket.
struct ControlPeer {
  pid_t pid;
  uid_t uid;
  gid_t gid;
};

// Connects to the control socket at `path`, asks `accept` about the peer,
// writes `command` and reads the answer, calling `line` with every line
// before the end marker, whole and without its line feed. Each of these
// steps waits at most until `timeout` after the call began. `line` may have
// been called for part of an answer that then did not end in kAnswered; a
// caller that must have the whole answer decides only on kAnswered. The
// descriptor is closed on every path; SIGPIPE is never raised.
ControlResult ControlQuery(const std::string &path, std::string_view command,
                           std::chrono::milliseconds timeout,
                           const std::function<bool(const ControlPeer &)> &accept,
                           const std::function<void(std::string_view)> &line);

// A short text for a result, for a log line: "timed out", "refused peer".
const char *ControlResultText(ControlResult result);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_CONTROL_CLIENT_H
