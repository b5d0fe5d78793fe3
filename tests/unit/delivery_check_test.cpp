// The delivery check: which syslog-ng-ctl stats outputs count as "sent", and
// when the check does not trust or cannot reach the control socket.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "connection/connection_test.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/unix_socket.h"
#include "unit/fake_platform.h"
#include "unit/test_sandbox.h"

namespace tavo::testing {
namespace {

int Read(const std::string &output) {
  std::string text = output;
  std::FILE *stream = ::fmemopen(text.data(), text.size(), "r");
  if (stream == nullptr) {
    ADD_FAILURE() << "fmemopen";
    return -1;
  }
  const int result = ReadDeliveryStats(stream);
  std::fclose(stream);
  return result;
}

const std::string kWritten = "dst.network;d_tavo_internet#0;tcp,192.0.2.1:514;a;written;1\n";

TEST(ReadDeliveryStats, SentOnlyWhenRoutedAndWritten) {
  struct Case {
    const char *name;
    std::string output;
    int expected;
  };
  const std::string longLine(300, 'x');
  const Case cases[] = {
      {"count 7", "destination;d_tavo_internet;;a;processed;7\n" + kWritten, 1},
      {"count 0", "destination;d_tavo_internet;;a;processed;0\n" + kWritten, 0},
      {"count -3", "destination;d_tavo_internet;;a;processed;-3\n" + kWritten, 0},
      {"count not a number", "destination;d_tavo_internet;;a;processed;many\n" + kWritten, 0},
      {"no count", "destination;d_tavo_internet;;a;processed;\n" + kWritten, 0},
      {"marker not at the line's start", " destination;d_tavo_internet;;a;processed;5\n" + kWritten,
       0},
      {"only the first marker line counts: 0 then 5",
       "destination;d_tavo_internet;;a;processed;0\n"
       "destination;d_tavo_internet;;a;processed;5\n" +
           kWritten,
       0},
      {"only the first marker line counts: 5 then 0",
       "destination;d_tavo_internet;;a;processed;5\n"
       "destination;d_tavo_internet;;a;processed;0\n" +
           kWritten,
       1},
      {"other counters only",
       "SourceName;SourceId;SourceInstance;State;Type;Number\n"
       "center;;received;a;processed;1\n"
       "destination;d_tavo_internet;tcp;a;processed;4\n"
       "destination;d_tavo_internet;;a;dropped;4\n"
       "destination;d_other;;a;processed;4\n",
       0},
      {"routed, not written (server refused)", kQueued, 0},
      {"routed and written", kSent, 1},
      {"the written line before the marker line",
       kWritten + "destination;d_tavo_internet;;a;processed;1\n", 1},
      {"written, no marker line", kWritten, 0},
      {"quoted driver id",
       "destination;d_tavo_internet;;a;processed;1\n"
       "dst.syslog;\"d_tavo_internet#1\";tls,192.0.2.1:6514;a;written;2\n",
       1},
      {"written by another destination",
       "destination;d_tavo_internet;;a;processed;1\n"
       "dst.network;d_other#0;tcp,192.0.2.1:514;a;written;1\n"
       "dst.network;d_tavo_internet_2#0;tcp,192.0.2.1:514;a;written;1\n",
       0},
      {"written count of a source, not a driver",
       "destination;d_tavo_internet;;a;processed;1\n"
       "src.network;d_tavo_internet#0;tcp;a;written;1\n",
       0},
      {"written by an orphaned driver",
       "destination;d_tavo_internet;;a;processed;1\n"
       "dst.network;d_tavo_internet#0;tcp,192.0.2.1:514;o;written;1\n",
       0},
      {"written not a number",
       "destination;d_tavo_internet;;a;processed;1\n"
       "dst.network;d_tavo_internet#0;tcp,192.0.2.1:514;a;written;x\n",
       0},
      {"a long line before the lines that matter",
       longLine + "\ndestination;d_tavo_internet;;a;processed;1\n" + kWritten, 1},
      {"a marker in the second piece of a long line",
       std::string(255, 'y') + "destination;d_tavo_internet;;a;processed;3\n" + kWritten, 1},
      {"empty output", "", 0},
      {"last line without a line feed",
       "destination;d_tavo_internet;;a;processed;1\n"
       "dst.network;d_tavo_internet#0;tcp,192.0.2.1:514;a;written;1",
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.output), c.expected);
  }
}

TEST(TestLogStatsCheck, AsksSyslogNgCtlThroughTheControlSocket) {
  for (const auto &[output, expected] :
       std::vector<std::pair<std::string, int>>{{kSent, 1}, {kQueued, 0}, {"", 0}}) {
    SCOPED_TRACE(output);
    TestSandbox sandbox;
    const UniqueFd daemon = ListenUnixSocket(sandbox.paths.controlSocket);
    FakePlatform fake;
    fake.statsOutputs = {output};
    LogCapture log;

    EXPECT_EQ(TestLogStatsCheck(sandbox.paths), expected);

    EXPECT_EQ(fake.calls, (std::vector<std::string>{
                              std::string("QUILCPopen(") + kSyslogNgCtl +
                                  ", r, stats, --control=" + sandbox.paths.controlSocket + ")",
                              "QUILCPclose"}));
    EXPECT_EQ(fake.streamsOpen, 0);
    EXPECT_TRUE(log.Lines().empty()) << "an answer of 0 is no failure";
  }
}

TEST(TestLogStatsCheck, NoSocketAtTheControlPathMeansNoRun) {
  struct Case {
    const char *name;
    void (*make)(const std::string &path);
  };
  const Case cases[] = {
      {"missing", [](const std::string &) {}},
      {"a regular file", [](const std::string &path) { WriteFile(path, "x"); }},
      {"a directory", [](const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
      {"a link to nothing",
       [](const std::string &path) { ASSERT_EQ(symlink("/nonexistent", path.c_str()), 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestSandbox sandbox;
    c.make(sandbox.paths.controlSocket);
    FakePlatform fake;
    fake.statsOutputs = {kSent};
    LogCapture log;

    EXPECT_EQ(TestLogStatsCheck(sandbox.paths), 0);

    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Fail to stat control socket"});
    EXPECT_TRUE(fake.calls.empty());
  }
}

TEST(TestLogStatsCheck, ALinkToTheSocketIsFollowed) {
  TestSandbox sandbox;
  const std::string real = sandbox.dir.File("real.ctl");
  const UniqueFd daemon = ListenUnixSocket(real);
  ASSERT_EQ(symlink(real.c_str(), sandbox.paths.controlSocket.c_str()), 0);
  FakePlatform fake;
  fake.statsOutputs = {kSent};

  EXPECT_EQ(TestLogStatsCheck(sandbox.paths), 1);
}

TEST(TestLogStatsCheck, ASyslogNgCtlThatCannotStartIsLogged) {
  TestSandbox sandbox;
  const UniqueFd daemon = ListenUnixSocket(sandbox.paths.controlSocket);
  FakePlatform fake;
  fake.popenFails = true;
  LogCapture log;

  EXPECT_EQ(TestLogStatsCheck(sandbox.paths), 0);

  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Fail to open control socket"});
  EXPECT_EQ(fake.calls.size(), 1U) << "no stream to close";
}

TEST(TestLogStatsCheck, AControlSocketOfAnotherUserIsNotTrusted) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a socket to another user needs root";
  }
  TestSandbox sandbox;
  const UniqueFd daemon = ListenUnixSocket(sandbox.paths.controlSocket);
  ASSERT_EQ(lchown(sandbox.paths.controlSocket.c_str(), 4242, 4242), 0);
  FakePlatform fake;
  fake.statsOutputs = {kSent};
  LogCapture log;

  EXPECT_EQ(TestLogStatsCheck(sandbox.paths), 0);

  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"Control socket is not owned by root or by this user"});
  EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
}  // namespace tavo::testing
