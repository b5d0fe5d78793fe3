// Asking the test daemon, through syslog-ng-ctl stats, whether its remote
// destination has sent the test message.
//
// The output is read by the statistics parser of syslogng/stats.h: the
// destination d_tavo_internet counts as having sent the message when both its
// processed count (messages routed to it) and its drivers' written count
// (messages handed to the kernel) are above 0. Routed is not sent: against a
// server that refuses the connection the first shows 1 and the second 0.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "connection/connection_test.h"
#include "syslogng/config_text.h"
#include "syslogng/stats.h"
#include "tavo_platform.h"

namespace tavo {
namespace {

// The control socket lives in a directory that others may write to; only a
// socket of root's or of our own effective user is one our daemon made.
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

}  // namespace

int ReadDeliveryStats(std::FILE *stats) {
  // Lines longer than the buffer arrive in pieces; each piece counts as a line.
  char line[256];
  syslogng::DestinationStatsReader reader(syslogng::kTestDestination);
  while (std::fgets(line, sizeof line, stats) != nullptr) {
    reader.AddLine(line);
  }
  const syslogng::DestinationCounts &counts = reader.Counts();
  return counts.processed > 0 && counts.written > 0 ? 1 : 0;
}

int TestLogStatsCheck(const TestPaths &paths) {
  if (!IsTrustedControlSocket(paths.controlSocket)) {
    return 0;
  }
  const std::string control = "--control=" + paths.controlSocket;
  std::FILE *stats = QUILCPopen(paths.syslogNgCtl.c_str(), "r", "stats", control.c_str(), nullptr);
  if (stats == nullptr) {
    syslog(LOG_ERR, "Fail to open control socket");
    return 0;
  }
  const int result = ReadDeliveryStats(stats);
  // syslog-ng-ctl's exit status plays no part: the output is the answer.
  static_cast<void>(QUILCPclose(stats));
  return result;
}

}  // namespace tavo
