// The counters of the connection test's destination, from the statistics
// that the test script keeps when it stops its daemon.
#ifndef TAVO_TOOL_TEST_STATS_H
#define TAVO_TOOL_TEST_STATS_H

#include <ctime>
#include <string>

namespace tavo::tool {

// The destination d_tavo_internet's driver counters, summed over its drivers.
struct DestinationCounts {
  long long written = 0;
  long long queued = 0;
  long long dropped = 0;
};

// Reads syslog-ng-ctl stats output: one counter a line,
// kind;id;instance;state;type;value. Only active driver lines of the
// destination count, e.g.
//   dst.network;d_tavo_internet#0;tcp,127.0.0.1:514;a;written;1
//   dst.syslog;"d_tavo_internet#1";tcp,::1:6514;a;queued;2
// and not "destination;d_tavo_internet;;a;processed;1" (routed, not sent).
// False when no written, queued or dropped line of a driver is there.
bool ParseDestinationCounts(const std::string &stats, DestinationCounts *counts);

enum class StatsFile {
  kRead,      // the counts are in *counts
  kAbsent,    // no file: the test script keeps none
  kStale,     // written before `notBefore`: not this test's
  kNoCounts,  // read, but it holds no counter of the destination
  kUnreadable,
};

// The counts in the statistics file at `path`, which must have been written
// at `notBefore` or later.
StatsFile ReadStatsFile(const std::string &path, std::time_t notBefore, DestinationCounts *counts);

// The file in which the test script keeps the last test's statistics.
std::string LastStatsPath();

}  // namespace tavo::tool

#endif  // TAVO_TOOL_TEST_STATS_H
