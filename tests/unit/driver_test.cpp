// The connection test driver through a scripted platform: every path from the
// start of the test daemon to its stop, with the pauses counted, not slept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection_test.h"
#include "support/log_capture.h"
#include "support/record_fields.h"
#include "support/unix_socket.h"
#include "tavosyslogclient.h"
#include "unit/fake_platform.h"
#include "unit/test_sandbox.h"

namespace tavo::testing {
namespace {

bool Exists(const std::string &path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

int RunWithDefaults(FakePlatform &fake, const TestSandbox &sandbox) {
  return RunConnectionTest(fake, sandbox.paths, {"192.0.2.1", 514, 0, 0, "", 0});
}

TEST(RunConnectionTest, FollowsEveryPathFromStartToStop) {
  constexpr int kNever = 0;
  constexpr int kBefore = -1;  // the socket is there before the test starts
  struct Case {
    const char *name;
    int startResult;
    int socketAtPause;               // the control socket appears during this pause
    int writeFailsAt;                // 0: no write fails
    std::vector<std::string> stats;  // one output per check, the last repeats
    int stopResult;
    int expected;
    int pauses;
    int writes;
    int checks;
    std::vector<std::string> log;
    bool socketLeft;
  };
  const Case cases[] = {
      {"the start fails",
       -1,
       1,
       0,
       {kSent},
       0,
       -1,
       0,
       0,
       0,
       {"Fail to to execute test runscript", "Fail to start test daemon"},
       false},
      {"the start fails, a socket of an earlier test is removed",
       -1,
       kBefore,
       0,
       {kSent},
       0,
       -1,
       0,
       0,
       0,
       {"Fail to to execute test runscript", "Fail to start test daemon"},
       false},
      {"the socket never appears",
       0,
       kNever,
       0,
       {kSent},
       0,
       -1,
       6,
       0,
       0,
       {"Timeout when sending syslog testing log"},
       false},
      {"the socket appears at the first probe", 0, 1, 0, {kSent}, 0, 0, 1, 1, 1, {}, false},
      {"the socket appears at the fifth probe", 0, 5, 0, {kSent}, 0, 0, 5, 1, 1, {}, false},
      {"the socket appears after the fifth probe",
       0,
       6,
       0,
       {kSent},
       0,
       -1,
       6,
       0,
       0,
       {"Timeout when sending syslog testing log"},
       false},
      {"a socket of an earlier test passes the first probe",
       0,
       kBefore,
       0,
       {kSent},
       0,
       0,
       1,
       1,
       1,
       {},
       false},
      {"sent at the third check", 0, 1, 0, {kQueued, kQueued, kSent}, 0, 0, 1, 3, 3, {}, false},
      {"five checks without success", 0, 1, 0, {kQueued}, 0, -1, 1, 5, 5, {}, false},
      {"the write fails at the fourth attempt",
       0,
       1,
       4,
       {kQueued},
       0,
       -1,
       1,
       4,
       3,
       {"Fail to write socket", "Fail to send test log message"},
       false},
      {"sent, then the stop fails: the socket is kept",
       0,
       1,
       0,
       {kSent},
       -1,
       0,
       1,
       1,
       1,
       {"Fail to stop test daemon"},
       true},
      {"the start fails and the stop fails",
       -1,
       kBefore,
       0,
       {kSent},
       -1,
       -1,
       0,
       0,
       0,
       {"Fail to to execute test runscript", "Fail to start test daemon",
        "Fail to stop test daemon"},
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestSandbox sandbox;
    const UniqueFd input = ListenUnixSocket(sandbox.paths.inputSocket);
    UniqueFd control;
    if (c.socketAtPause == kBefore) {
      control = ListenUnixSocket(sandbox.paths.controlSocket);
    }
    FakePlatform fake;
    fake.startRunResult = c.startResult;
    fake.stopRunResult = c.stopResult;
    fake.statsOutputs = c.stats;
    if (c.writeFailsAt != 0) {
      fake.writeResults[c.writeFailsAt] = -1;
    }
    fake.onPause = [&](int pause) {
      if (pause == c.socketAtPause) {
        control = ListenUnixSocket(sandbox.paths.controlSocket);
      }
    };
    LogCapture log;

    EXPECT_EQ(RunWithDefaults(fake, sandbox), c.expected);

    EXPECT_EQ(fake.CallCount("usleep(500000)"), c.pauses);
    EXPECT_EQ(fake.CallCount("usleep("), c.pauses) << "every pause is 500000 microseconds";
    EXPECT_EQ(fake.CallCount("TAVOSyslogSocketWrite"), c.writes);
    EXPECT_EQ(fake.CallCount("QUILCPopen"), c.checks);
    EXPECT_EQ(fake.CallCount("QUILCPclose"), c.checks);
    EXPECT_EQ(fake.calls.front(), "BlQUILIsv6IpAddrValid(192.0.2.1)");
    EXPECT_EQ(fake.calls.back(), std::string("QUILCExecl(") + kScript + ", 187, stop)")
        << "the stop runs last, on every path";
    EXPECT_EQ(fake.CallCount("QUILCExecl"), 2) << "one start run, one stop run";
    EXPECT_EQ(log.Lines(), c.log);
    EXPECT_EQ(Exists(sandbox.paths.controlSocket), c.socketLeft);
  }
}

TEST(RunConnectionTest, ChecksStraightAfterEachWrite) {
  TestSandbox sandbox;
  const UniqueFd input = ListenUnixSocket(sandbox.paths.inputSocket);
  const UniqueFd control = ListenUnixSocket(sandbox.paths.controlSocket);
  FakePlatform fake;
  fake.statsOutputs = {kQueued, kSent};

  EXPECT_EQ(RunConnectionTest(fake, sandbox.paths, {"2001:db8::1", 6514, 0, 1, "/ca.pem", 1}), 0);

  const std::string check = std::string("QUILCPopen(") + kSyslogNgCtl +
                            ", r, stats, --control=" + sandbox.paths.controlSocket + ")";
  EXPECT_EQ(fake.calls, (std::vector<std::string>{
                            "BlQUILIsv6IpAddrValid(2001:db8::1)",
                            std::string("QUILCExecl(") + kScript + ", 1, start)",
                            "usleep(500000)",
                            "TAVOExternalIPGet",
                            "TAVOSyslogSocketWrite",
                            check,
                            "QUILCPclose",
                            "TAVOExternalIPGet",
                            "TAVOSyslogSocketWrite",
                            check,
                            "QUILCPclose",
                            std::string("QUILCExecl(") + kScript + ", 187, stop)",
                        }));
  ASSERT_EQ(fake.records.size(), 2U);
  EXPECT_EQ(fake.records[0].format, 1) << "the record's format reaches the message";
}

TEST(SendTestLogMsg, ChangesNoFieldOfTheRecord) {
  // The system paths of this build lead nowhere in the fake: the start fails
  // at once, and the stop still runs.
  FakePlatform fake;
  fake.startRunResult = -1;
  TavoSyslogSetting record;
  record.ServiceSet(3);
  record.ServerSet("192.0.2.1");
  record.PortSet(514);
  record.SSLSet(2);
  record.CertPathSet("/ca.pem");
  record.FacilityStrSet("kern,user");
  record.SeverityStrSet("err");
  const RecordFields before = FieldsOf(record);
  LogCapture log;

  EXPECT_EQ(record.SendTestLogMsg(), -1);

  EXPECT_EQ(FieldsOf(record), before);
  EXPECT_EQ(fake.startEnvironment.at("SYSLOGNG_CLIENT_SSL"), "0");
  EXPECT_EQ(fake.calls.back(),
            std::string("QUILCExecl(") + SystemTestPaths().testScript + ", 187, stop)");
}

TEST(RunConnectionTest, ASecondTestWaitsForTheFirst) {
  TestSandbox sandbox;
  // Another test holds the lock (flock locks belong to the open file, so a
  // second open in this process conflicts as another process would).
  const UniqueFd holder(::open(sandbox.paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(holder.Valid());
  ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
  FakePlatform fake;
  std::atomic<bool> released{false};
  std::atomic<bool> ranAfterRelease{false};
  // The first pause comes straight after the start run.
  fake.onPause = [&](int pause) {
    if (pause == 1) {
      ranAfterRelease = released.load();
    }
  };
  std::thread second([&] {
    LogCapture log;
    EXPECT_EQ(RunWithDefaults(fake, sandbox), -1);  // no control socket appears
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  released = true;
  ASSERT_EQ(::flock(holder.Get(), LOCK_UN), 0);
  second.join();

  EXPECT_TRUE(ranAfterRelease) << "the second test ran while the first held the lock";
  EXPECT_EQ(fake.CallCount("QUILCExecl"), 2) << "after the release the test ran";
}

TEST(RunConnectionTest, ALockPathThatIsALinkIsRefused) {
  TestSandbox sandbox;
  const std::string target = sandbox.dir.File("elsewhere");
  ASSERT_EQ(symlink(target.c_str(), sandbox.paths.lock.c_str()), 0);
  FakePlatform fake;
  LogCapture log;

  EXPECT_EQ(RunWithDefaults(fake, sandbox), -1);

  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Fail to lock connection test"});
  EXPECT_TRUE(fake.calls.empty()) << "nothing is started without the lock";
  EXPECT_FALSE(Exists(target)) << "the link was followed";
}

}  // namespace
}  // namespace tavo::testing
