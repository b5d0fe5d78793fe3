// Two processes running connection tests at the same time against one live
// receiver: every answer is right, the tests never overlap, and the receiver
// gets exactly the messages the test daemons routed to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "connection/connection_test.h"
#include "env/system_env.h"
#include "fault/fault_support.h"
#include "support/temp_dir.h"
#include "unique_fd.h"

namespace tavo::testing {
namespace {

constexpr int kProcesses = 2;
constexpr int kTestsEach = 10;

struct Interval {
  pid_t caller = 0;
  long long begin = 0;
  long long end = 0;
  long processed = 0;
};

// The intervals in the recording script's log, each caller's begin paired
// with its next end, sorted by their begin. A caller's begin while its own
// test is open, or an end without a begin, is reported in `*problem`.
std::vector<Interval> ReadIntervals(const std::string &log, std::string *problem) {
  std::vector<Interval> intervals;
  std::map<pid_t, size_t> openOf;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string step;
    long long caller = 0;
    long long ns = 0;
    words >> step >> caller >> ns;
    const auto open = openOf.find(static_cast<pid_t>(caller));
    if (step == "begin" && open == openOf.end()) {
      openOf[static_cast<pid_t>(caller)] = intervals.size();
      intervals.push_back({static_cast<pid_t>(caller), ns, 0, 0});
    } else if (step == "end" && open != openOf.end()) {
      intervals[open->second].end = ns;
      words >> intervals[open->second].processed;
      openOf.erase(open);
    } else {
      *problem += "out of turn: " + line + "\n";
    }
  }
  if (!openOf.empty()) {
    *problem += "a test that never ended\n";
  }
  std::sort(intervals.begin(), intervals.end(),
            [](const Interval &a, const Interval &b) { return a.begin < b.begin; });
  return intervals;
}

// Starts a child that waits for the go byte on `go`, runs `kTestsEach`
// tests against `port` and exits with the number of wrong answers.
pid_t StartTester(const TestPaths &paths, int port, int go) {
  const pid_t child = ::fork();
  if (child == 0) {
    char byte = 0;
    if (::read(go, &byte, 1) != 1) {
      std::_Exit(100);
    }
    SystemEnv env;
    int wrong = 0;
    for (int i = 0; i < kTestsEach; ++i) {
      wrong += RunConnectionTest(env, paths, {"127.0.0.1", port, 0, 0, "", 0}) == 0 ? 0 : 1;
    }
    std::_Exit(wrong);
  }
  return child;
}

TEST(ConcurrentConnectionTests, TwoProcessesNeverOverlapAndEveryAnswerIsRight) {
  const TempDir dir;
  const std::string log = dir.File("intervals");
  TestPaths paths = SystemTestPaths();
  ASSERT_EQ(::setenv("TAVO_RECORD_LOG", log.c_str(), 1), 0);
  ASSERT_EQ(::setenv("TAVO_RECORD_SCRIPT", paths.testScript.c_str(), 1), 0);
  ASSERT_EQ(::setenv("TAVO_RECORD_CONTROL", paths.controlSocket.c_str(), 1), 0);
  ASSERT_EQ(::setenv("TAVO_RECORD_CTL", TAVO_SYSLOG_NG_CTL, 1), 0);
  paths.testScript = TAVO_RECORDING_SCRIPT;

  Receiver receiver;
  ASSERT_TRUE(receiver.Start(Transport::kTcp));
  int go[2] = {-1, -1};
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  UniqueFd goRead(go[0]);
  UniqueFd goWrite(go[1]);
  std::vector<pid_t> testers;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t tester = StartTester(paths, receiver.Port(), goRead.Get());
    ASSERT_GT(tester, 0);
    testers.push_back(tester);
  }
  // Both start at once.
  ASSERT_EQ(::write(goWrite.Get(), "gg", kProcesses), kProcesses);

  int wrong = 0;
  for (const pid_t tester : testers) {
    int status = 0;
    ASSERT_EQ(::waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status));
    wrong += WEXITSTATUS(status);
  }

  std::string problem;
  const std::vector<Interval> intervals = ReadIntervals(log, &problem);
  EXPECT_TRUE(problem.empty()) << problem;
  std::map<pid_t, int> testsOf;
  long expectedMessages = 0;
  long long smallestGap = -1;
  int overlaps = 0;
  for (size_t i = 0; i < intervals.size(); ++i) {
    ++testsOf[intervals[i].caller];
    expectedMessages += intervals[i].processed;
    EXPECT_GT(intervals[i].processed, 0) << "test " << i << " routed no message";
    if (i > 0) {
      // Sorted by begin: a test overlaps when it begins before the one
      // before it ended.
      const long long gap = intervals[i].begin - intervals[i - 1].end;
      overlaps += gap < 0 ? 1 : 0;
      smallestGap = smallestGap < 0 ? gap : std::min(smallestGap, gap);
    }
  }
  std::map<pid_t, int> expectedTests;
  for (const pid_t tester : testers) {
    expectedTests[tester] = kTestsEach;
  }
  EXPECT_EQ(testsOf, expectedTests);

  const bool complete = WaitUntil(
      [&] { return static_cast<long>(receiver.Messages().size()) >= expectedMessages; }, 10);
  const long received = static_cast<long>(receiver.Messages().size());
  std::printf(
      "concurrent connection tests: %zu tests in %d processes, %d wrong answers, %d overlaps "
      "(smallest gap between tests %lld us), %ld messages routed, %ld received\n",
      intervals.size(), kProcesses, wrong, overlaps, smallestGap / 1000, expectedMessages,
      received);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(overlaps, 0);
  EXPECT_TRUE(complete);
  EXPECT_EQ(received, expectedMessages);
  EXPECT_TRUE(DaemonsWithControl(SystemTestPaths().controlSocket).empty());
  EXPECT_FALSE(PathExists(SystemTestPaths().controlSocket));
  EXPECT_FALSE(PathExists(SystemTestPaths().inputSocket));
  for (const char *name :
       {"TAVO_RECORD_LOG", "TAVO_RECORD_SCRIPT", "TAVO_RECORD_CONTROL", "TAVO_RECORD_CTL"}) {
    ::unsetenv(name);
  }
}

}  // namespace
}  // namespace tavo::testing
