// Prints how long a connection test takes on loopback, whole and by phase:
// the start run, the wait for the control socket, the write-and-check
// attempts, and the stop run. One receiver (syslog-ng, TCP, BSD) serves the
// reachable case; a port nobody listens on is the unreachable one.
//
// Usage: connection_test_bench [RUNS]   (default 5 runs of each case)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/free_port.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "tavosyslogclient.h"
#include "test/connection_test.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSupport = TAVO_TEST_SUPPORT_DIR;

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

struct Phases {
  double start = 0;
  double wait = 0;
  double attempts = 0;
  double stop = 0;
  double whole = 0;
  int result = 0;
};

// One test, step by step as SendTestLogMsg runs it, each step timed.
Phases TimedTest(int port) {
  const tavo::TestPaths paths = tavo::SystemTestPaths();
  Phases phases;
  const Clock::time_point begin = Clock::now();
  const bool started = tavo::TestDaemonStart(paths, "127.0.0.1", port, 0, 0, "", 0) == 0;
  const Clock::time_point afterStart = Clock::now();
  const bool ready = started && tavo::WaitForControlSocket(paths);
  const Clock::time_point afterWait = Clock::now();
  phases.result = ready ? tavo::SendAndCheck(paths, 0) : -1;
  const Clock::time_point afterAttempts = Clock::now();
  tavo::StopTestDaemon(paths);
  const Clock::time_point end = Clock::now();
  phases.start = Milliseconds(afterStart - begin);
  phases.wait = Milliseconds(afterWait - afterStart);
  phases.attempts = Milliseconds(afterAttempts - afterWait);
  phases.stop = Milliseconds(end - afterAttempts);
  return phases;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void Report(const char *name, int port, int runs) {
  std::vector<double> start;
  std::vector<double> wait;
  std::vector<double> attempts;
  std::vector<double> stop;
  std::vector<double> whole;
  std::vector<double> api;
  int passed = 0;
  for (int run = 0; run < runs; ++run) {
    const Phases phases = TimedTest(port);
    start.push_back(phases.start);
    wait.push_back(phases.wait);
    attempts.push_back(phases.attempts);
    stop.push_back(phases.stop);
    whole.push_back(phases.start + phases.wait + phases.attempts + phases.stop);
    passed += phases.result == 0 ? 1 : 0;

    TavoSyslogSetting record;
    record.ServerSet("127.0.0.1");
    record.PortSet(port);
    const Clock::time_point begin = Clock::now();
    record.SendTestLogMsg();
    api.push_back(Milliseconds(Clock::now() - begin));
  }
  std::printf(
      "%-12s %4d/%d passed  start %7.1f  wait %7.1f  attempts %7.1f  stop %7.1f"
      "  sum %7.1f  SendTestLogMsg %7.1f  (median ms)\n",
      name, passed, runs, Median(start), Median(wait), Median(attempts), Median(stop),
      Median(whole), Median(api));
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, static_cast<int>(std::strtol(argv[1], nullptr, 10))) : 5;
  const tavo::testing::TempDir dir;
  const std::string &receiver = dir.Path();
  const int reachable = tavo::testing::FreePort("127.0.0.1", false);
  if (tavo::testing::RunCommand({kSupport + "/receiver.sh", "start", receiver, "--port",
                                 std::to_string(reachable)}) != 0) {
    std::fprintf(stderr, "the receiver did not start\n");
    return 1;
  }
  std::printf("SendTestLogMsg on loopback, TCP, BSD; %d runs of each case\n", runs);
  Report("reachable", reachable, runs);
  Report("unreachable", tavo::testing::FreePort("127.0.0.1", false), runs);
  tavo::testing::RunCommand({kSupport + "/receiver.sh", "stop", receiver});
  return 0;
}
