// The test message: the record handed to the platform's writer, the socket it
// is written on, and every failure path.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "connection/connection_test.h"
#include "support/log_capture.h"
#include "support/unix_socket.h"
#include "unit/fake_platform.h"
#include "unit/test_sandbox.h"

namespace tavo::testing {
namespace {

// Gives the machine's own name, to compare with a record whose host name no test has fixed. One
// byte is held back from gethostname because a name that is cut need not end in a NUL; the zeroed
// array then supplies it. The check is an EXPECT because ASSERT only compiles in functions that
// return void.
std::string HostName() {
  char name[1024] = {};
  EXPECT_EQ(gethostname(name, sizeof name - 1), 0);
  return name;
}

TEST(TestLogMsgWrite, WritesOneRecordOnAConnectedSocket) {
  for (const int format : {0, 1, 2, -1}) {
    SCOPED_TRACE(format);
    TestSandbox sandbox;
    // The listener has to live until the write is done. Nothing accepts here: a connect succeeds
    // as soon as the socket listens and its queue has room.
    const UniqueFd daemon = ListenUnixSocket(sandbox.paths.inputSocket);
    FakePlatform fake;
    LogCapture log;

    EXPECT_EQ(TestLogMsgWrite(fake, sandbox.paths, format), 0);

    // An ASSERT, because records[0] below would read past the end of an empty vector.
    ASSERT_EQ(fake.records.size(), 1U);
    const FakePlatform::WrittenRecord &record = fake.records[0];
    EXPECT_EQ(record.format, format) << "the format reaches the writer unchanged";
    EXPECT_EQ(record.facility, 1);
    EXPECT_EQ(record.severity, 6);
    EXPECT_EQ(record.appName, "System");
    EXPECT_EQ(record.reserved, 0U);
    // The fake has no fixed local time here, so only the shape can be checked. regex_match must
    // cover the whole text, so a fraction or a zone after the seconds would fail.
    EXPECT_TRUE(std::regex_match(record.timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
        << record.timestamp;
    EXPECT_EQ(record.hostname, HostName());
    EXPECT_EQ(record.message, "Test message from Tavolin Syslog Client from (192.0.2.7)");
    EXPECT_TRUE(record.socketConnected);
    // The address is looked up before the write, and exactly once for each message.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"TAVOExternalIPGet", "TAVOSyslogSocketWrite"}));
    EXPECT_TRUE(log.Lines().empty());
  }
}

// A local time of the Env, broken down as localtime_r gives it.
std::tm LocalTimeOf(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  // struct tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
  // The fields not set here, such as the weekday, stay 0.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  return local;
}

TEST(TestLogMsgWrite, TheTimeStampAndHostNameComeFromTheEnv) {
  struct Case {
    const char *name;
    std::optional<std::tm> localTime;  // none: the local time cannot be told
    std::string hostName;
    std::string expectedTimestamp;
    std::string expectedHostName;
  };
  const std::string longName(2000, 'h');
  const Case cases[] = {
      {"an afternoon", LocalTimeOf(2026, 12, 23, 16, 42, 37), "device-1", "2026-12-23T16:42:37",
       "device-1"},
      {"fields padded to their widths", LocalTimeOf(2027, 1, 2, 3, 4, 5), "a",
       "2027-01-02T03:04:05", "a"},
      {"the last second of a year", LocalTimeOf(2026, 12, 31, 23, 59, 59), "device-1",
       "2026-12-31T23:59:59", "device-1"},
      {"no local time: an empty time stamp", std::nullopt, "device-1", "", "device-1"},
      // The name is cut to the buffer less the byte kept back for the NUL.
      {"a name longer than the buffer", LocalTimeOf(2026, 12, 23, 16, 42, 37), longName,
       "2026-12-23T16:42:37", longName.substr(0, 1023)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestSandbox sandbox;
    const UniqueFd daemon = ListenUnixSocket(sandbox.paths.inputSocket);
    FakePlatform fake;
    fake.localTime = c.localTime;
    // An empty localTime alone would make the fake use the machine's clock, so the failure has to
    // be asked for separately.
    fake.localTimeFails = !c.localTime.has_value();
    fake.hostName = c.hostName;
    LogCapture log;

    // A local time that cannot be told does not fail the write: the record still goes out, with an
    // empty time stamp and no log line.
    EXPECT_EQ(TestLogMsgWrite(fake, sandbox.paths, 1), 0);

    ASSERT_EQ(fake.records.size(), 1U);
    EXPECT_EQ(fake.records[0].timestamp, c.expectedTimestamp);
    EXPECT_EQ(fake.records[0].hostname, c.expectedHostName);
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST(TestLogMsgWrite, WithoutAnExternalAddressTheMessageEndsInEmptyParentheses) {
  TestSandbox sandbox;
  const UniqueFd daemon = ListenUnixSocket(sandbox.paths.inputSocket);
  FakePlatform fake;
  // The fake hands out an address by default. Without one the write logs a line but still
  // succeeds.
  fake.externalAddress.reset();
  LogCapture log;

  EXPECT_EQ(TestLogMsgWrite(fake, sandbox.paths, 0), 0);

  ASSERT_EQ(fake.records.size(), 1U);
  EXPECT_EQ(fake.records[0].message, "Test message from Tavolin Syslog Client from ()");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Fail to get External IP."});
}

TEST(TestLogMsgWrite, FailuresAreLoggedAndNothingIsWritten) {
  struct Case {
    const char *name;
    bool listening;
    bool hostnameFails;
    int writeResult;
    std::vector<std::string> log;
    std::vector<std::string> calls;
  };
  // The expected calls show how far each write came. Without a host name not even the address is
  // asked for; without a listener the address was fetched but the writer is not reached.
  const Case cases[] = {
      {"nothing listens",
       false,
       false,
       0,
       {"Error connecting to target server: No such file or directory"},
       {"TAVOExternalIPGet"}},
      {"the writer fails",
       true,
       false,
       -1,
       {"Fail to write socket"},
       {"TAVOExternalIPGet", "TAVOSyslogSocketWrite"}},
      {"no host name", true, true, 0, {"Fail to get host name."}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestSandbox sandbox;
    // Declared outside the if so that the listener stays open during the write; inside, it would
    // close at the brace.
    UniqueFd daemon;
    if (c.listening) {
      daemon = ListenUnixSocket(sandbox.paths.inputSocket);
    }
    FakePlatform fake;
    fake.hostnameFails = c.hostnameFails;
    // The key is the number of the writer's call. A 0 is the fake's default as well, so the other
    // rows are unaffected.
    fake.writeResults[1] = c.writeResult;
    LogCapture log;

    EXPECT_EQ(TestLogMsgWrite(fake, sandbox.paths, 0), -1);

    EXPECT_EQ(log.Lines(), c.log);
    EXPECT_EQ(fake.calls, c.calls);
  }
}

TEST(TestLogMsgWrite, ASocketThatIsNotListenedOnIsAConnectFailure) {
  TestSandbox sandbox;
  ListenUnixSocket(sandbox.paths.inputSocket).Reset();  // the file stays, nobody accepts
  FakePlatform fake;
  LogCapture log;

  EXPECT_EQ(TestLogMsgWrite(fake, sandbox.paths, 1), -1);

  // Closing a listening Unix socket leaves its file behind, so the error is a refusal and not the
  // missing file of the test above.
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"Error connecting to target server: Connection refused"});
  EXPECT_TRUE(fake.records.empty());
}

TEST(TestLogMsgWrite, ASocketThatCannotBeMadeFailsWithoutALogLine) {
  TestSandbox sandbox;
  const UniqueFd daemon = ListenUnixSocket(sandbox.paths.inputSocket);
  FakePlatform fake;
  LogCapture log;
  // No new descriptor can be made while the limit is 0. It drops during the
  // host name lookup, the write's last call into the Env: UBSan's check of a
  // virtual call probes memory through a pipe, which the limit would refuse.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
  // back without privileges.
  rlimit none = saved;
  none.rlim_cur = 0;
  bool dropped = false;
  // The lambda refers to both locals, which live until the test ends. Its result is kept in a flag
  // and checked only after the limit is back.
  fake.onHostName = [&none, &dropped] { dropped = setrlimit(RLIMIT_NOFILE, &none) == 0; };

  const int result = TestLogMsgWrite(fake, sandbox.paths, 0);

  // The limit is restored before any check of the result, because an ASSERT that returned early
  // would leave the later tests of this process without new descriptors.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(fake.calls, std::vector<std::string>{"TAVOExternalIPGet"});
}

}  // namespace
}  // namespace tavo::testing
