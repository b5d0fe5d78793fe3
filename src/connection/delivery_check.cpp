// Asking the test daemon, through syslog-ng-ctl stats, whether its remote
// destination has sent the test message.
//
// The output holds one counter a line: kind;id;instance;state;type;value, in
// no fixed order. Two kinds of line of the destination matter:
//   destination;d_tavo_internet;;a;processed;1
//       messages routed to the destination (also while they wait in its queue)
//   dst.network;d_tavo_internet#0;tcp,127.0.0.1:514;a;written;1
//       messages its driver has handed to the kernel
// Routed is not sent: against a server that refuses the connection the first
// shows 1 and the second 0. Both must be above 0.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection_test.h"
#include "tavo_platform.h"

namespace tavo {
namespace {

constexpr char kProcessedMarker[] = "destination;d_tavo_internet;;a;processed;";
constexpr char kDriverKindPrefix[] = "dst.";
constexpr char kDriverIdPrefix[] = "d_tavo_internet#";
constexpr char kWrittenType[] = "written";
constexpr char kActiveState[] = "a";

// Parses a signed decimal count that ends the line, as "%d" would (leading
// blanks and a sign allowed); out-of-range values are clamped. False when no
// number starts there.
bool ParseCount(const char *text, long *count) {
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text) {
    return false;
  }
  *count = value;
  return true;
}

// The count of the destination's processed line: taken only when the line
// begins with the marker; 0 when it does not or no number follows.
long ProcessedCount(const char *line) {
  long count = 0;
  if (std::strncmp(line, kProcessedMarker, sizeof kProcessedMarker - 1) != 0 ||
      !ParseCount(line + sizeof kProcessedMarker - 1, &count)) {
    return 0;
  }
  return count;
}

// Splits `line` at ';' into at most `max` fields; the last one runs to the end
// of the line, without its line feed.
std::size_t SplitFields(const std::string &line, std::string *fields, std::size_t max) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (count + 1 < max) {
    const std::size_t end = line.find(';', start);
    if (end == std::string::npos) {
      break;
    }
    fields[count++] = line.substr(start, end - start);
    start = end + 1;
  }
  std::size_t end = line.find('\n', start);
  fields[count++] = line.substr(start, end == std::string::npos ? end : end - start);
  return count;
}

// An id of the destination's driver, "d_tavo_internet#N", bare or in quotes.
bool IsDriverId(std::string id) {
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"') {
    id = id.substr(1, id.size() - 2);
  }
  if (id.compare(0, sizeof kDriverIdPrefix - 1, kDriverIdPrefix) != 0) {
    return false;
  }
  const std::string number = id.substr(sizeof kDriverIdPrefix - 1);
  return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

// True for an active driver line of the destination whose written count is
// above 0.
bool IsWrittenLine(const char *line) {
  std::string fields[6];
  if (SplitFields(line, fields, 6) != 6) {
    return false;
  }
  long written = 0;
  return fields[0].compare(0, sizeof kDriverKindPrefix - 1, kDriverKindPrefix) == 0 &&
         IsDriverId(fields[1]) && fields[3] == kActiveState && fields[4] == kWrittenType &&
         ParseCount(fields[5].c_str(), &written) && written > 0;
}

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
  bool markerSeen = false;
  bool processed = false;
  bool written = false;
  while (std::fgets(line, sizeof line, stats) != nullptr) {
    if (!markerSeen && std::strstr(line, kProcessedMarker) != nullptr) {
      // The first line holding the marker decides the processed count.
      markerSeen = true;
      processed = ProcessedCount(line) > 0;
    } else if (IsWrittenLine(line)) {
      written = true;
    }
  }
  return processed && written ? 1 : 0;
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
