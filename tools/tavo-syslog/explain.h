// explain: where a configuration fails, stage by stage.
#ifndef TAVO_TOOL_EXPLAIN_H
#define TAVO_TOOL_EXPLAIN_H

#include <ctime>
#include <string>

#include "tavosyslogclient.h"
#include "test_stats.h"

namespace tavo::tool {

// What the connection test's counters say, in one line; `udp` for the
// transport the test used.
std::string CountsVerdict(StatsFile read, const DestinationCounts &counts, bool passed, bool udp);

// Why a connection test of `record` that started at `testStarted` failed, in
// one line: the first of explain's stages before the connection test that
// fails, as "STAGE: its last line", or when they all pass the test's own
// counts as "connection test: ...". Each stage is bounded as explain's are;
// the test itself is not run again.
//   "TCP connection: 127.0.0.1 port 1: connection refused: nothing listens
//    there; check the port and that the server accepts syslog over TCP"
std::string FailureReason(const TavoSyslogSetting &record, std::time_t testStarted);

}  // namespace tavo::tool

#endif  // TAVO_TOOL_EXPLAIN_H
