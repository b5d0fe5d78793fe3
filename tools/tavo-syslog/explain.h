// explain: where a configuration fails, stage by stage.
#ifndef TAVO_TOOL_EXPLAIN_H
#define TAVO_TOOL_EXPLAIN_H

#include <string>

#include "test_stats.h"

namespace tavo::tool {

// What the connection test's counters say, in one line; `udp` for the
// transport the test used.
std::string CountsVerdict(StatsFile read, const DestinationCounts &counts, bool passed, bool udp);

}  // namespace tavo::tool

#endif  // TAVO_TOOL_EXPLAIN_H
