// The connection test driver through a scripted platform: every path from the
// start of the test daemon to its stop, with the pauses counted, not slept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "connection/connection_test.h"
#include "support/control_server.h"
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
    bool socketLeft;  // the library never removes the control socket: the script's stop does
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
      {"the start fails, a socket of an earlier test is left to the script",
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
       true},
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
      {"the socket appears at the first probe", 0, 1, 0, {kSent}, 0, 0, 1, 1, 1, {}, true},
      {"the socket appears at the fifth probe", 0, 5, 0, {kSent}, 0, 0, 5, 1, 1, {}, true},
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
       true},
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
       true},
      {"sent at the third check", 0, 1, 0, {kQueued, kQueued, kSent}, 0, 0, 1, 1, 3, {}, true},
      {"five messages, ten checks each, without success",
       0,
       1,
       0,
       {kQueued},
       0,
       -1,
       1,
       5,
       50,
       {},
       true},
      {"the write fails at the fourth attempt",
       0,
       1,
       4,
       {kQueued},
       0,
       -1,
       1,
       4,
       30,
       {"Fail to write socket", "Fail to send test log message"},
       true},
      {"sent, then the stop fails",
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
    sandbox.WritePidFile();
    const UniqueFd input = ListenUnixSocket(sandbox.paths.inputSocket);
    std::optional<FakeControlServer> control;
    if (c.socketAtPause == kBefore) {
      control.emplace(sandbox.paths.controlSocket, c.stats);
    }
    FakePlatform fake;
    fake.startRunResult = c.startResult;
    fake.stopRunResult = c.stopResult;
    if (c.writeFailsAt != 0) {
      fake.writeResults[c.writeFailsAt] = -1;
    }
    fake.onPause = [&](int pause) {
      if (pause == c.socketAtPause) {
        control.emplace(sandbox.paths.controlSocket, c.stats);
      }
    };
    LogCapture log;

    EXPECT_EQ(RunWithDefaults(fake, sandbox), c.expected);

    // 2 ms between the checks of one message; none before a message's first.
    const int checkedMessages = c.writeFailsAt != 0 ? c.writeFailsAt - 1 : c.writes;
    const int checkPauses = c.checks - checkedMessages;
    EXPECT_EQ(fake.CallCount("usleep(500000)"), c.pauses);
    EXPECT_EQ(fake.CallCount("usleep(2000)"), checkPauses);
    EXPECT_EQ(fake.CallCount("usleep("), c.pauses + checkPauses) << "no other pause";
    EXPECT_EQ(fake.CallCount("TAVOSyslogSocketWrite"), c.writes);
    EXPECT_EQ(control ? control->Connections() : 0, c.checks);
    EXPECT_EQ(fake.calls.front(), "BlQUILIsv6IpAddrValid(192.0.2.1)");
    EXPECT_EQ(fake.calls.back(), std::string("QUILCExecl(") + kScript + ", 187, stop)")
        << "the stop runs last, on every path";
    EXPECT_EQ(fake.CallCount("QUILCExecl"), 2) << "one start run, one stop run";
    EXPECT_EQ(log.Lines(), c.log);
    EXPECT_EQ(Exists(sandbox.paths.controlSocket), c.socketLeft);
  }
}

TEST(RunConnectionTest, ChecksAMessageAgainBeforeWritingAnother) {
  TestSandbox sandbox;
  sandbox.WritePidFile();
  const UniqueFd input = ListenUnixSocket(sandbox.paths.inputSocket);
  const FakeControlServer control(sandbox.paths.controlSocket, {kQueued, kSent});
  FakePlatform fake;

  EXPECT_EQ(RunConnectionTest(fake, sandbox.paths, {"2001:db8::1", 6514, 0, 1, "/ca.pem", 1}), 0);

  EXPECT_EQ(fake.calls, (std::vector<std::string>{
                            "BlQUILIsv6IpAddrValid(2001:db8::1)",
                            std::string("QUILCExecl(") + kScript + ", 1, start)",
                            "usleep(500000)",
                            "TAVOExternalIPGet",
                            "TAVOSyslogSocketWrite",
                            "usleep(2000)",
                            std::string("QUILCExecl(") + kScript + ", 187, stop)",
                        }));
  EXPECT_EQ(control.Commands(), (std::vector<std::string>{"STATS", "STATS"}))
      << "a second query of the one message";
  ASSERT_EQ(fake.records.size(), 1U) << "one message";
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

// Another test's hold on the lock or on the waiting turn, through an open
// file of its own (flock and open file description locks belong to the open
// file, so a second open in this process conflicts as another process would).
class OtherTest {
 public:
  explicit OtherTest(const std::string &lock)
      : file_(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  bool HoldLock() { return ::flock(file_.Get(), LOCK_EX | LOCK_NB) == 0; }
  void ReleaseLock() { ASSERT_EQ(::flock(file_.Get(), LOCK_UN), 0); }
  bool HoldTurn() { return Turn(F_WRLCK); }
  void ReleaseTurn() { ASSERT_TRUE(Turn(F_UNLCK)); }

 private:
  bool Turn(short type) {
    struct flock turn {};
    turn.l_type = type;
    turn.l_whence = SEEK_SET;
    turn.l_len = 1;
    return ::fcntl(file_.Get(), F_OFD_SETLK, &turn) == 0;
  }
  UniqueFd file_;
};

TEST(RunConnectionTest, ASecondTestWaitsForTheFirst) {
  struct Case {
    const char *name;
    bool lockHeld;  // else only the turn of a test that waits for the lock
  };
  const Case cases[] = {
      {"the first test holds the lock", true},
      {"a test that waits for the lock holds the turn", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestSandbox sandbox;
    OtherTest other(sandbox.paths.lock);
    ASSERT_TRUE(c.lockHeld ? other.HoldLock() : other.HoldTurn());
    FakePlatform fake;
    constexpr int kReleasedAt = 3;
    fake.onPause = [&](int pause) {
      if (pause == kReleasedAt) {
        c.lockHeld ? other.ReleaseLock() : other.ReleaseTurn();
      }
    };
    LogCapture log;

    EXPECT_EQ(RunWithDefaults(fake, sandbox), -1);  // no control socket appears

    ASSERT_GT(fake.calls.size(), 4U);
    const std::vector<std::string> waited(fake.calls.begin(), fake.calls.begin() + kReleasedAt);
    EXPECT_EQ(waited, std::vector<std::string>(kReleasedAt, "usleep(10000)"))
        << "the test waits 10 ms at a time";
    EXPECT_EQ(fake.calls[kReleasedAt], "BlQUILIsv6IpAddrValid(192.0.2.1)")
        << "the test runs once the lock is free";
    EXPECT_EQ(fake.CallCount("QUILCExecl"), 2) << "after the release the test ran";
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Timeout when sending syslog testing log"});
  }
}

TEST(RunConnectionTest, ATestThatCannotGetTheLockInTimeSaysSo) {
  struct Case {
    const char *name;
    bool lockHeld;
  };
  const Case cases[] = {
      {"another test holds the lock throughout", true},
      {"another waiting test holds the turn throughout", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestSandbox sandbox;
    OtherTest other(sandbox.paths.lock);
    ASSERT_TRUE(c.lockHeld ? other.HoldLock() : other.HoldTurn());
    FakePlatform fake;
    LogCapture log;

    EXPECT_EQ(RunWithDefaults(fake, sandbox), -1);

    EXPECT_EQ(fake.calls, std::vector<std::string>(400, "usleep(10000)"))
        << "4 s of pauses of 10 ms, and nothing started";
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{
                  "Fail to lock connection test: another connection test held the lock for "
                  "4000 ms"});
  }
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
