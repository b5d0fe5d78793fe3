// Asking the test daemon, over its control socket, whether its remote
// destination has sent the test message.
//
// The statistics are read by speaking the daemon's control protocol over one
// connection (syslogng/control_client.h), with one deadline for the whole
// query, and only from the daemon whose pid the daemon's pid file names: the
// kernel's credentials of the listening process must show that pid and root
// or our own effective user. A daemon stopped with SIGSTOP, or anything else
// that keeps the answer back, ends the query at the deadline.
//
// The answer is read by the statistics parser of syslogng/stats.h, in whole
// lines: the destination d_tavo_internet counts as having sent the message
// when both its processed count (messages routed to it) and its drivers'
// written count (messages handed to the kernel) are above 0. Routed is not
// sent: against a server that refuses the connection the first shows 1 and
// the second 0.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "connection/connection_test.h"
#include "syslogng/config_text.h"
#include "syslogng/control_client.h"
#include "syslogng/small_file.h"
#include "syslogng/stats.h"

namespace tavo {
namespace {

// One query: connect, write and read to the end marker. A live daemon
// answers in milliseconds.
constexpr std::chrono::milliseconds kStatsTimeout{1000};

// The control socket lives in the script's private runtime directory; a
// socket there that is no link and belongs to root or to our effective user
// is the one our daemon made.
bool IsTrustedControlSocket(const std::string &path) {
  struct stat status {};
  if (!IsSocketAt(path, &status)) {
    syslog(LOG_ERR, "Fail to stat control socket");
    return false;
  }
  if (status.st_uid != 0 && status.st_uid != geteuid()) {
    syslog(LOG_ERR, "Control socket is not owned by root or by this user");
    return false;
  }
  return true;
}

// The pid that the daemon's pid file names; 0 when the file is not a regular
// file of root's or ours (never followed through a link) or holds no pid.
pid_t DaemonPid(const std::string &pidFile) {
  const syslogng::SmallFile file = syslogng::ReadSmallFile(pidFile, syslogng::kMaxPidFileBytes);
  if (!file.read || (file.owner != 0 && file.owner != geteuid())) {
    return 0;
  }
  return syslogng::ParsePid(file.content).value_or(0);
}

struct FileCloser {
  void operator()(std::FILE *stream) const { static_cast<void>(std::fclose(stream)); }
};

// ReadDeliveryStats on an answer held in memory.
int ReadDeliveryStatsText(std::string *answer) {
  if (answer->empty()) {
    return 0;  // no line at all: no counter above 0
  }
  const std::unique_ptr<std::FILE, FileCloser> stream(
      ::fmemopen(answer->data(), answer->size(), "r"));
  if (!stream) {
    syslog(LOG_ERR, "Fail to read the test daemon's statistics: out of memory");
    return 0;
  }
  return ReadDeliveryStats(stream.get());
}

}  // namespace

int ReadDeliveryStats(std::FILE *stats) {
  // Whole lines, however long (a driver line holds the server's name); each
  // is read as a C string, up to a NUL byte.
  char *raw = nullptr;
  std::size_t capacity = 0;
  syslogng::DestinationStatsReader reader(syslogng::kTestDestination);
  while (::getline(&raw, &capacity, stats) >= 0) {
    reader.AddLine(std::string_view(raw));
  }
  std::free(raw);  // NOLINT(cppcoreguidelines-no-malloc): getline's buffer
  const syslogng::DestinationCounts &counts = reader.Counts();
  return counts.processed > 0 && counts.written > 0 ? 1 : 0;
}

int TestLogStatsCheck(const TestPaths &paths) {
  if (!IsTrustedControlSocket(paths.controlSocket)) {
    return 0;
  }
  const pid_t daemon = DaemonPid(paths.pidFile);
  if (daemon == 0) {
    syslog(LOG_ERR, "Fail to read the test daemon's pid file");
    return 0;
  }
  const uid_t self = geteuid();
  std::string answer;
  const syslogng::ControlResult result = syslogng::ControlQuery(
      paths.controlSocket, syslogng::kStatsCommand, kStatsTimeout,
      [&](const syslogng::ControlPeer &peer) {
        return peer.pid == daemon && (peer.uid == 0 || peer.uid == self);
      },
      [&](std::string_view line) {
        answer.append(line);
        answer.push_back('\n');
      });
  if (result != syslogng::ControlResult::kAnswered) {
    syslog(LOG_ERR, "Fail to read the test daemon's statistics: %s",
           syslogng::ControlResultText(result));
    return 0;
  }
  return ReadDeliveryStatsText(&answer);
}

}  // namespace tavo
