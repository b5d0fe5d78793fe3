// How long a connection test takes on loopback, whole and by phase: the start
// run, the wait for the control socket, the write-and-check attempts and the
// stop run. One receiver (syslog-ng, TCP, BSD) serves the reachable case; a
// port nobody listens on is the unreachable one.
//
// ConnectionTest/phases/<case> runs the driver's steps one by one and times
// each: the benchmark's time is their sum, the counters *_ms are the phases
// (numbered so that the columns come in the order the phases run)
// and "passed" is the share of tests that passed. SendTestLogMsg/<case> times
// the public call as a caller sees it. Each test is one iteration (a test
// takes most of a second); every figure is the mean of RUNS tests.
//
// Usage: connection_test_bench [benchmark flags] [RUNS]   (default 5 runs)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "connection/connection_test.h"
#include "env/system_env.h"
#include "loopback_receiver.h"
#include "tavosyslogclient.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSupport = TAVO_TEST_SUPPORT_DIR;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// One test, step by step as SendTestLogMsg runs it, each step timed.
void TimedPhases(benchmark::State &state, int port) {
  const tavo::TestPaths paths = tavo::SystemTestPaths();
  tavo::SystemEnv env;
  double start = 0;
  double wait = 0;
  double attempts = 0;
  double stop = 0;
  double passed = 0;
  for (auto _ : state) {
    const Clock::time_point begin = Clock::now();
    const tavo::TestSettings settings{"127.0.0.1", port, 0, 0, "", 0};
    const bool started = tavo::TestDaemonStart(env, paths, settings) == 0;
    const Clock::time_point afterStart = Clock::now();
    const bool ready = started && tavo::WaitForControlSocket(env, paths);
    const Clock::time_point afterWait = Clock::now();
    const int result = ready ? tavo::SendAndCheck(env, paths, settings) : -1;
    const Clock::time_point afterAttempts = Clock::now();
    tavo::StopTestDaemon(paths);
    const Clock::time_point end = Clock::now();
    state.SetIterationTime(Seconds(end - begin));
    start += Milliseconds(afterStart - begin);
    wait += Milliseconds(afterWait - afterStart);
    attempts += Milliseconds(afterAttempts - afterWait);
    stop += Milliseconds(end - afterAttempts);
    passed += result == 0 ? 1 : 0;
  }
  state.counters["1_start_ms"] = benchmark::Counter(start, benchmark::Counter::kAvgIterations);
  state.counters["2_wait_ms"] = benchmark::Counter(wait, benchmark::Counter::kAvgIterations);
  state.counters["3_attempts_ms"] =
      benchmark::Counter(attempts, benchmark::Counter::kAvgIterations);
  state.counters["4_stop_ms"] = benchmark::Counter(stop, benchmark::Counter::kAvgIterations);
  state.counters["passed"] = benchmark::Counter(passed, benchmark::Counter::kAvgIterations);
}

// The whole public call, as a caller sees it.
void TimedSendTestLogMsg(benchmark::State &state, int port) {
  TavoSyslogSetting record;
  record.ServerSet("127.0.0.1");
  record.PortSet(port);
  double passed = 0;
  for (auto _ : state) {
    const Clock::time_point begin = Clock::now();
    const int result = record.SendTestLogMsg();
    state.SetIterationTime(Seconds(Clock::now() - begin));
    passed += result == 0 ? 1 : 0;
  }
  state.counters["passed"] = benchmark::Counter(passed, benchmark::Counter::kAvgIterations);
}

// Each test is one iteration; the benchmark's time is what the test took.
void RegisterTimedTest(const std::string &name, void (*timed)(benchmark::State &, int), int port,
                       int runs) {
  benchmark::RegisterBenchmark(name.c_str(), timed, port)
      ->Iterations(runs)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// The phases of both cases first, then the public call of both, so that the
// rows with the same counters stand together.
void RegisterCases(int reachable, int unreachable, int runs) {
  const struct {
    const char *name;
    int port;
  } cases[] = {{"reachable", reachable}, {"unreachable", unreachable}};
  for (const auto &each : cases) {
    RegisterTimedTest(std::string("ConnectionTest/phases/") + each.name, TimedPhases, each.port,
                      runs);
  }
  for (const auto &each : cases) {
    RegisterTimedTest(std::string("SendTestLogMsg/") + each.name, TimedSendTestLogMsg, each.port,
                      runs);
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  const int runs = argc > 1 ? std::max(1, static_cast<int>(std::strtol(argv[1], nullptr, 10))) : 5;
  const tavo::bench::LoopbackReceiver receiver(kSupport);
  if (!receiver.Started()) {
    std::fprintf(stderr, "connection_test_bench: the receiver did not start\n");
    return 1;
  }
  const int reachable = receiver.Port();
  const int unreachable = tavo::bench::LoopbackReceiver::ClosedPort();
  std::printf("SendTestLogMsg on loopback, TCP, BSD; %d runs of each case\n", runs);
  RegisterCases(reachable, unreachable, runs);
  // Plain columns: the figures are read in CI logs, where colour codes are
  // noise.
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
