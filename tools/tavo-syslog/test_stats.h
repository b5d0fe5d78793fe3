// The counters of the connection test's destination, from the statistics
// that the test script keeps when it stops its daemon.
#ifndef TAVO_TOOL_TEST_STATS_H
#define TAVO_TOOL_TEST_STATS_H

#include <ctime>
#include <string>

#include "syslogng/stats.h"

namespace tavo::tool {

// The destination d_tavo_internet's counters, read by the statistics parser
// that the library's delivery check uses too.
using DestinationCounts = syslogng::DestinationCounts;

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
