// Parsing the saved statistics of the connection test's daemon.
#include "test_stats.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "syslogng/config_text.h"

#include "tool/tool_paths.h"

namespace tavo::tool {
// Sorts a statistics file by existence, age, readability and content, in that order. *counts is
// assigned only after the text is read, so kAbsent, kStale and kUnreadable leave the caller's
// value untouched.
StatsFile ReadStatsFile(const std::string &path, std::time_t notBefore, DestinationCounts *counts) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? StatsFile::kAbsent : StatsFile::kUnreadable;
  }
  // With notBefore 100, a file modified at 99 is stale and one at 100 is read.
  if (status.st_mtime < notBefore) {
    return StatsFile::kStale;
  }
  std::ifstream in(path);
  if (!in) {
    return StatsFile::kUnreadable;
  }
  std::ostringstream text;
  text << in.rdbuf();
  *counts = syslogng::ParseDestinationCounts(text.str(), syslogng::kTestDestination);
  return counts->driverSeen ? StatsFile::kRead : StatsFile::kNoCounts;
}

std::string LastStatsPath() { return std::string(kTestRuntimeDir) + "/last-stats"; }

}  // namespace tavo::tool
