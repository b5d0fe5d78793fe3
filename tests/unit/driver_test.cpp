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
#include "support/temp_dir.h"
#include "support/unix_socket.h"
#include "tavosyslogclient.h"
#include "unit/fake_platform.h"
#include "unit/test_sandbox.h"

namespace tavo::testing {
namespace {

// Uses lstat, so a link counts as existing even when its target doesn't. Any failure of lstat
// reads as absent.
bool Exists(const std::string &path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

// The settings stand for plain TCP to port 514: the third field would be 1 for UDP and the fourth
// 1 for TLS. The address comes from a range reserved for documentation, and the fake platform
// answers the address check without a network.
int RunWithDefaults(FakePlatform &fake, const TestSandbox &sandbox) {
  return RunConnectionTest(fake, sandbox.paths, {"192.0.2.1", 514, 0, 0, "", 0});
}

// The pauses of the control socket's wait (500000 microseconds each) and the
// shorter ones between the checks after the write, in microseconds.
struct Pauses {
  // Counts the pauses of exactly 500000 microseconds. A probe for the control socket follows each
  // of them.
  int waits = 0;
  std::vector<unsigned> checks;
};

// Sorts the recorded sleeps by their text alone. Every sleep other than the 500000 one lands in
// checks, so the result is only meaningful for runs that didn't also pause for the lock.
Pauses PausesOf(const FakePlatform &fake) {
  Pauses pauses;
  for (const std::string &call : fake.calls) {
    if (call == "usleep(500000)") {
      ++pauses.waits;
    } else if (call.rfind("usleep(", 0) == 0) {
      // The prefix is 7 characters long, so "usleep(2000)" leaves "2000)", and stoul stops at the
      // bracket and gives 2000.
      pauses.checks.push_back(static_cast<unsigned>(std::stoul(call.substr(7))));
    }
  }
  return pauses;
}

// The checks' pauses of a window that was spent: they grow to at most 100 ms
// and end once they make up 4 s.
void ExpectWholeWindow(const std::vector<unsigned> &checks) {
  // An empty list must end the helper here, since back() below needs an element. The assertion
  // leaves only this helper, and the calling test goes on.
  ASSERT_FALSE(checks.empty());
  unsigned total = 0;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    EXPECT_LE(checks[i], 100000U);
    EXPECT_TRUE(i == 0 || checks[i] >= checks[i - 1]) << "the pauses never shrink";
    total += checks[i];
  }
  EXPECT_GE(total, 4000000U);
  // Without its last pause the total must still be below 4 s, so it was the last pause that
  // reached the limit.
  EXPECT_LT(total - checks.back(), 4000000U) << "no pause after the window was spent";
}

// Each row scripts the results of the start, the write, the statistics and the stop, and states
// the pauses, messages, checks and log lines that must follow. The rows share the final checks,
// above all that the stop runs last whether or not the start succeeded.
TEST(RunConnectionTest, FollowsEveryPathFromStartToStop) {
  // Pauses are numbered from 1, so neither 0 nor -1 ever matches one in the hook below. kBefore is
  // also tested by name before the run, whereas kNever needs no handling of its own.
  constexpr int kNever = 0;
  constexpr int kBefore = -1;  // the socket is there before the test starts
  constexpr int kWindow = -1;  // the checks ran until the window was spent
  struct Case {
    const char *name;
    int startResult;
    int socketAtPause;               // the control socket appears during this pause
    int writeFailsAt;                // 0: no write fails
    std::vector<std::string> stats;  // one output per check, the last repeats
    int stopResult;
    int expected;
    int waits;   // pauses of the control socket's wait
    int writes;  // test messages written
    int checks;  // or kWindow
    std::vector<std::string> log;
    bool socketLeft;  // the library never removes the control socket: the script's stop does
  };
  // A pause comes before each probe. A socket that appears during pause 5 is found by the fifth
  // probe after 5 waits. One that appears during pause 6 is too late: 6 waits are counted, no
  // message is written and the timeout is logged.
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
      {"sent at the third check: still one message",
       0,
       1,
       0,
       {kQueued, kQueued, kSent},
       0,
       0,
       1,
       1,
       3,
       {},
       true},
      {"never sent: the whole window, one message, nothing logged",
       0,
       1,
       0,
       {kQueued},
       0,
       -1,
       1,
       1,
       kWindow,
       {},
       true},
      {"the write fails: no check",
       0,
       1,
       1,
       {kQueued},
       0,
       -1,
       1,
       1,
       0,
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
    // The input socket must listen for the whole case, as the driver connects to it for the test
    // message. The descriptor closes at the end of the iteration.
    const UniqueFd input = ListenUnixSocket(sandbox.paths.inputSocket);
    // Optional because the server may have to start in the middle of the run, from the pause hook,
    // or not at all.
    std::optional<FakeControlServer> control;
    if (c.socketAtPause == kBefore) {
      control.emplace(sandbox.paths.controlSocket, c.stats);
    }
    FakePlatform fake;
    fake.startRunResult = c.startResult;
    fake.stopRunResult = c.stopResult;
    if (c.writeFailsAt != 0) {
      // The key is the number of the write, counted from 1, so 1 makes the first message fail.
      fake.writeResults[c.writeFailsAt] = -1;
    }
    // The hook sees every pause, those between the checks included. The numbers match the socket's
    // waits because these come first when the lock is free. Each number occurs once, so the server
    // is started at most once.
    fake.onPause = [&](int pause) {
      if (pause == c.socketAtPause) {
        control.emplace(sandbox.paths.controlSocket, c.stats);
      }
    };
    // Set up before the run, so that the lines compared below are those of this case alone.
    LogCapture log;

    EXPECT_EQ(RunWithDefaults(fake, sandbox), c.expected);

    const Pauses pauses = PausesOf(fake);
    EXPECT_EQ(pauses.waits, c.waits);
    EXPECT_EQ(fake.CallCount("TAVOSyslogSocketWrite"), c.writes);
    if (c.checks == kWindow) {
      ExpectWholeWindow(pauses.checks);
      // Checks and pauses alternate, starting and ending with a check, so a spent window has one
      // connection more than it has pauses. A control server that never started counts as no
      // connections.
      EXPECT_EQ(control ? control->Connections() : 0, static_cast<int>(pauses.checks.size()) + 1);
    } else {
      EXPECT_EQ(control ? control->Connections() : 0, c.checks);
      // Three checks have two pauses between them. The lower bound of 0 serves the rows without
      // any check, where the difference would be -1.
      EXPECT_EQ(pauses.checks.size(), static_cast<std::size_t>(std::max(c.checks - 1, 0)))
          << "a pause between two checks only";
    }
    // With the lock free there is no pause before the run proper, so the address check is the
    // first call.
    EXPECT_EQ(fake.calls.front(), "BlQUILIsv6IpAddrValid(192.0.2.1)");
    EXPECT_EQ(fake.calls.back(), std::string("QUILCExecl(") + kScript + ", 187, stop)")
        << "the stop runs last, on every path";
    EXPECT_EQ(fake.CallCount("QUILCExecl"), 2) << "one start run, one stop run";
    EXPECT_EQ(log.Lines(), c.log);
    // The scripted stop only records its call and removes nothing, so a socket that appeared is
    // still there afterwards.
    EXPECT_EQ(Exists(sandbox.paths.controlSocket), c.socketLeft);
  }
}

// Lines of the daemon's account as syslog-ng 3.38 writes them.
const std::string kEstablished =
    "2026-12-24T06:40:01+00:00 notice Syslog connection established; fd='14', "
    "server='AF_INET(127.0.0.1:6514)', local='AF_INET(0.0.0.0:0)'\n";
// The unnamed namespace keeps this constant apart from the one of the same name in the verdict
// tests.
const std::string kVerified =
    "2026-12-24T06:40:01+00:00 info Certificate subject matches configured hostname; "
    "hostname='127.0.0.1', certificate='127.0.0.1'\n";
const std::string kBroken =
    "2026-12-24T06:40:01+00:00 notice Syslog connection broken; fd='14', "
    "server='AF_INET(127.0.0.1:6514)', time_reopen='1'\n";
const std::string kRefused =
    "2026-12-24T06:40:01+00:00 err Syslog connection failed; fd='14', "
    "server='AF_INET(127.0.0.1:6514)', error='Connection refused (111)', time_reopen='1'\n";
const std::string kUntrusted =
    "2026-12-24T06:40:01+00:00 err Certificate validation failed; subject='CN=x', "
    "issuer='CN=x', error='self-signed certificate', depth='0'\n";

// Two scripts advance side by side: the control server gives the next statistics output at each
// query, and the pause hook writes the next account between the checks. A row thus sets what the
// driver sees from both sources at each check.
TEST(RunConnectionTest, TheDaemonsOwnAccountDecidesOverTcp) {
  constexpr int kWindow = -1;
  struct Case {
    const char *name;
    TestSettings settings;
    std::vector<std::string> stats;     // one output per check, the last repeats
    std::vector<std::string> accounts;  // the account at each check, the last repeats
    int expected;
    int checks;  // or kWindow
    std::vector<std::string> log;
  };
  // The fields are given by position: server, port, 1 for UDP, 1 for TLS, the CA file and 1 for
  // the IETF format. Changing their order in TestSettings would alter these rows, possibly without
  // a compile error.
  const TestSettings tcp{"127.0.0.1", 514, 0, 0, "", 0};
  const TestSettings tlsBsd{"127.0.0.1", 6514, 0, 1, "/ca.pem", 0};
  const TestSettings tlsIetf{"127.0.0.1", 6514, 0, 1, "/ca.pem", 1};
  const TestSettings udp{"127.0.0.1", 514, 1, 0, "", 0};
  // Plain TCP passes at the first good check, but TLS needs a good check to be confirmed by the
  // next. In the fourth row the account shows the verification at check 3 and the test passes at
  // check 4. In the fifth, check 1 looks good and check 2 finds the connection broken, so the
  // result is -1.
  const Case cases[] = {
      {"tcp: written, nothing wrong", tcp, {kSent}, {kEstablished}, 0, 1, {}},
      {"tcp: refused fails at the first check",
       tcp,
       {kQueued},
       {kRefused},
       -1,
       1,
       {"Test message not delivered: connection refused"}},
      {"tcp: no account yet, then written", tcp, {kQueued, kSent}, {"", kEstablished}, 0, 2, {}},
      {"tls bsd: written before the handshake, verified at the third check, still so at the "
       "fourth",
       tlsBsd,
       {kSent},
       {kEstablished, kEstablished, kEstablished + kVerified},
       0,
       4,
       {}},
      {"tls bsd: verified and written, then refused one round trip later",
       tlsBsd,
       {kSent},
       {kEstablished + kVerified, kEstablished + kVerified + kBroken},
       -1,
       2,
       {"Test message not delivered: connection broken"}},
      {"tls bsd: written, never verified (a stalled handshake)",
       tlsBsd,
       {kSent},
       {kEstablished},
       -1,
       kWindow,
       {"Test message not delivered: the daemon did not verify the server in time"}},
      {"tls bsd: the daemon's own session is untrusted",
       tlsBsd,
       {kSent},
       {kEstablished + kUntrusted},
       -1,
       1,
       {"Test message not delivered: certificate not trusted"}},
      {"tls ietf: verified, then the server closes (a client certificate wanted)",
       tlsIetf,
       {kQueued, kSent},
       {kEstablished + kVerified, kEstablished + kVerified + kBroken},
       -1,
       2,
       {"Test message not delivered: connection broken"}},
      {"tls ietf: never written, never verified: nothing logged",
       tlsIetf,
       {kQueued},
       {kEstablished},
       -1,
       kWindow,
       {}},
      {"udp: the counters alone decide", udp, {kSent}, {kRefused}, 0, 1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestSandbox sandbox;
    sandbox.WritePidFile();
    const UniqueFd input = ListenUnixSocket(sandbox.paths.inputSocket);
    // The control server is up before the run, so the first probe finds it and the pauses after
    // the write follow directly.
    const FakeControlServer control(sandbox.paths.controlSocket, c.stats);
    FakePlatform fake;
    std::size_t check = 0;
    const auto writeAccount = [&] {
      // The index stops at the last text. With three accounts, the calls use 0, 1, 2 and then 2
      // again.
      const std::string &text = c.accounts[std::min(check, c.accounts.size() - 1)];
      WriteFile(sandbox.paths.internalLog, text);
      ++check;
    };
    // The account before the first check, and a new one during each pause
    // after the write.
    writeAccount();
    fake.onPause = [&](int) {
      // Pauses before the write must not advance the account. The wait for the control socket
      // would otherwise use up the second text before the first check had seen the first.
      if (fake.CallCount("TAVOSyslogSocketWrite") > 0) {
        writeAccount();
      }
    };
    LogCapture log;

    EXPECT_EQ(RunConnectionTest(fake, sandbox.paths, c.settings), c.expected);

    const Pauses pauses = PausesOf(fake);
    EXPECT_EQ(fake.CallCount("TAVOSyslogSocketWrite"), 1) << "one test, one message";
    if (c.checks == kWindow) {
      // The number of checks in a spent window depends on the lengths of the pauses, so here the
      // pauses are judged and not a fixed count.
      ExpectWholeWindow(pauses.checks);
    } else {
      EXPECT_EQ(control.Connections(), c.checks);
    }
    EXPECT_EQ(log.Lines(), c.log);
  }
}

// Compares the complete list of platform calls, so an added call or a changed order fails here.
// The first query finds the message queued and the second finds it sent, with a single pause of
// 2000 microseconds between them.
TEST(RunConnectionTest, ChecksStraightAfterTheWrite) {
  TestSandbox sandbox;
  sandbox.WritePidFile();
  const UniqueFd input = ListenUnixSocket(sandbox.paths.inputSocket);
  const FakeControlServer control(sandbox.paths.controlSocket, {kQueued, kSent});
  FakePlatform fake;

  EXPECT_EQ(RunConnectionTest(fake, sandbox.paths, {"2001:db8::1", 6514, 0, 0, "", 1}), 0);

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
      << "a query at once after the write, and one after the first pause";
  // Ends the test when the count is wrong, because the next line reads the first record.
  ASSERT_EQ(fake.records.size(), 1U);
  EXPECT_EQ(fake.records[0].format, 1) << "the record's format reaches the message";
}

// Goes through the record's own method, which takes no platform argument, so its calls reach the
// fake as the platform of the running test. The fields are compared as a whole before and after.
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
  // The record holds 2 for SSL, yet the script is given "0". The value is converted on the way to
  // the environment only, and the comparison above shows that the record keeps its 2.
  EXPECT_EQ(fake.startEnvironment.at("SYSLOGNG_CLIENT_SSL"), "0");
  EXPECT_EQ(fake.calls.back(),
            std::string("QUILCExecl(") + SystemTestPaths().testScript + ", 187, stop)");
}

// Another test's hold on the lock or on the waiting turn, through an open
// file of its own (flock and open file description locks belong to the open
// file, so a second open in this process conflicts as another process would).
class OtherTest {
 public:
  // Creates the file if need be, because a case takes its hold before the driver has run in the
  // fresh sandbox.
  explicit OtherTest(const std::string &lock)
      : file_(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  // Reports a lock that is already taken as false and doesn't wait for it.
  bool HoldLock() { return ::flock(file_.Get(), LOCK_EX | LOCK_NB) == 0; }
  void ReleaseLock() { ASSERT_EQ(::flock(file_.Get(), LOCK_UN), 0); }
  // The turn is a record lock, which on a local Linux file system doesn't conflict with flock.
  // Lock and turn can therefore be held separately on the same file.
  bool HoldTurn() { return Turn(F_WRLCK); }
  void ReleaseTurn() { ASSERT_TRUE(Turn(F_UNLCK)); }

 private:
  // Locks or unlocks the first byte of the file without waiting. The structure must start zeroed,
  // because locks of this kind require l_pid to be 0.
  bool Turn(short type) {
    struct flock turn {};
    turn.l_type = type;
    turn.l_whence = SEEK_SET;
    turn.l_len = 1;
    return ::fcntl(file_.Get(), F_OFD_SETLK, &turn) == 0;
  }
  UniqueFd file_;
};

// The other hold is released from within the third pause, so the driver must have made exactly
// three pauses of 10 ms before its first other call. Either hold, on the lock or on the turn, must
// keep it waiting.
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

    // The run is meant to time out: the result and the log line below show that it got past the
    // lock and began the test proper.
    EXPECT_EQ(RunWithDefaults(fake, sandbox), -1);  // no control socket appears

    // Guards the iterators and the index below, which reach up to the fourth call.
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

// The hold is never released. The run must give up by itself, and since it started nothing, it
// must not run the stop either.
TEST(RunConnectionTest, ATestThatCannotGetTheLockInTimeSaysSo) {
  struct Case {
    const char *name;
    bool lockHeld;
  };
  // In the second row the lock itself is free and only the turn is taken, yet the result and the
  // log line are the same.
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

    // 400 pauses of 10000 microseconds make the 4000 ms that the log line names. Comparing the
    // whole list also rules out any other call.
    EXPECT_EQ(fake.calls, std::vector<std::string>(400, "usleep(10000)"))
        << "4 s of pauses of 10 ms, and nothing started";
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{
                  "Fail to lock connection test: another connection test held the lock for "
                  "4000 ms"});
  }
}

// The link's target doesn't exist. An open that followed the link and created the file would leave
// it behind, which the last check would notice.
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
