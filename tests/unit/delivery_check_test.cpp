// The delivery check: which statistics count as "sent", and when the check
// does not trust, cannot reach or gets no whole answer from the control
// socket.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "connection/connection_test.h"
#include "support/control_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "unit/test_sandbox.h"

namespace tavo::testing {
namespace {

// Feeds a text to the parser through an in-memory stream. The stream works on the copy's buffer,
// which therefore has to outlive fclose. A failed open gives -1, which no case expects, so it
// cannot pass for a parser result. The empty case needs an fmemopen that accepts a size of zero.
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

// A line that meets the "written" condition by itself. Cases that vary the marker line append it,
// so that the marker alone decides their result.
const std::string kWritten = "dst.network;d_tavo_internet#0;tcp,192.0.2.1:514;a;written;1\n";

// The answer is 1 only when two separate facts hold: the first marker line,
// "destination;d_tavo_internet;;a;processed;", has a positive count, and an active network or
// syslog driver of that same destination has a written count. The lines may come in either order.
// Most cases keep one fact true and spoil the other, so a wrong result points to the condition
// that broke.
TEST(ReadDeliveryStats, SentOnlyWhenRoutedAndWritten) {
  struct Case {
    const char *name;
    std::string output;
    int expected;
  };
  const std::string longLine(300, 'x');
  // Line length matters in three of the cases. After 255 filler bytes the marker begins just where
  // a reader with a 256-byte buffer would start its next piece, and it must not be taken for a
  // line start there. The driver line with 240 filler bytes is 291 bytes long, so its state and
  // count lie beyond such a buffer and must still be found.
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
      {"a marker after 255 bytes of a line is not at the line's start",
       std::string(255, 'y') + "destination;d_tavo_internet;;a;processed;3\n" + kWritten, 0},
      {"a written line longer than 256 bytes",
       "destination;d_tavo_internet;;a;processed;1\n"
       "dst.network;d_tavo_internet#0;tcp," +
           std::string(240, 'h') + ":514;a;written;1\n",
       1},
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

TEST(TestLogStatsCheck, AsksTheDaemonOverTheControlSocket) {
  const std::string longWritten =
      "dst.network;d_tavo_internet#0;tcp," + std::string(240, 'h') + ":514;a;written;1\n";
  // Guards the case below: if the text were shortened to 256 bytes or fewer, it would no longer
  // test a long line.
  ASSERT_GT(longWritten.size(), 256U);
  struct Case {
    const char *name;
    std::string answer;
    int expected;
  };
  const Case cases[] = {
      {"sent", kSent, 1},
      {"queued", kQueued, 0},
      {"an empty answer", "", 0},
      {"sent, a driver line longer than 256 bytes",
       "destination;d_tavo_internet;;a;processed;1\n" + longWritten, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestSandbox sandbox;
    sandbox.WritePidFile();
    // Declared after the sandbox, so it is destroyed first, while the directory holding its socket
    // still exists.
    const FakeControlServer daemon(sandbox.paths.controlSocket, {c.answer});
    LogCapture log;

    EXPECT_EQ(TestLogStatsCheck(sandbox.paths), c.expected);

    // One call sends one command; a repeated query would add a second entry and fail.
    EXPECT_EQ(daemon.Commands(), std::vector<std::string>{"STATS"});
    // The return value alone cannot tell "not sent" from "could not ask", as both are 0. The log
    // is what separates them, so it has to stay empty here.
    EXPECT_TRUE(log.Lines().empty()) << "an answer of 0 is no failure";
  }
}

TEST(TestLogStatsCheck, NoSocketAtTheControlPathMeansNoQuery) {
  struct Case {
    const char *name;
    // Puts something at the control path; the second argument is the path of a socket that really
    // listens. Lambdas without captures convert to this pointer type. A failed ASSERT inside one
    // leaves only the lambda, not the test.
    void (*make)(const std::string &path, const std::string &elsewhere);
  };
  const Case cases[] = {
      {"missing", [](const std::string &, const std::string &) {}},
      {"a regular file",
       [](const std::string &path, const std::string &) { WriteFile(path, "x"); }},
      {"a directory", [](const std::string &path,
                         const std::string &) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
      {"a FIFO", [](const std::string &path,
                    const std::string &) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"a link to nothing",
       [](const std::string &path, const std::string &) {
         ASSERT_EQ(symlink("/nonexistent", path.c_str()), 0);
       }},
      {"a link to a listening socket",
       [](const std::string &path, const std::string &elsewhere) {
         ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestSandbox sandbox;
    sandbox.WritePidFile();
    // Would answer "sent", so a check that followed the link to it would return 1 and leave a
    // connection behind.
    const FakeControlServer elsewhere(sandbox.dir.File("elsewhere.ctl"), {kSent});
    c.make(sandbox.paths.controlSocket, sandbox.dir.File("elsewhere.ctl"));
    LogCapture log;

    EXPECT_EQ(TestLogStatsCheck(sandbox.paths), 0);

    // The link to a live socket gives the same message as a missing path: the check judges the
    // entry at the path itself and not what a link leads to.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Fail to stat control socket"});
    EXPECT_EQ(elsewhere.Connections(), 0) << "a link was followed";
  }
}

// The control socket is good in every case and its server would say "sent", so only the pid file
// can turn the result into 0. The log text tells whether the file was rejected or the process did
// not match.
TEST(TestLogStatsCheck, OnlyTheDaemonOfThePidFileIsAsked) {
  struct Case {
    const char *name;
    void (*make)(const TestSandbox &sandbox);
    std::string log;
  };
  // The file must hold one number and nothing more: "12ab" is not read as 12, nor "1\n2\n" as 1.
  // The link leads to a file with the right pid, so it is refused for being a link. The last case
  // is well formed, but pid 1 is not the process that listens, which is this test's own.
  const Case cases[] = {
      {"no pid file", [](const TestSandbox &) {}, "Fail to read the test daemon's pid file"},
      {"an empty pid file", [](const TestSandbox &s) { WriteFile(s.paths.pidFile, ""); },
       "Fail to read the test daemon's pid file"},
      {"not a pid", [](const TestSandbox &s) { WriteFile(s.paths.pidFile, "12ab\n"); },
       "Fail to read the test daemon's pid file"},
      {"a pid and more", [](const TestSandbox &s) { WriteFile(s.paths.pidFile, "1\n2\n"); },
       "Fail to read the test daemon's pid file"},
      {"a link to a pid file naming the listener",
       [](const TestSandbox &s) {
         // The listener runs inside the test process, so getpid() is the pid that a plain file
         // would need.
         WriteFile(s.dir.File("other.pid"), std::to_string(getpid()) + "\n");
         ASSERT_EQ(symlink(s.dir.File("other.pid").c_str(), s.paths.pidFile.c_str()), 0);
       },
       "Fail to read the test daemon's pid file"},
      {"another process's pid (init)",
       [](const TestSandbox &s) { WriteFile(s.paths.pidFile, "1\n"); },
       "Fail to read the test daemon's statistics: the socket's process is not the daemon"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestSandbox sandbox;
    // The pid file has to be in place before the check runs; the case without one leaves it out on
    // purpose.
    c.make(sandbox);
    const FakeControlServer daemon(sandbox.paths.controlSocket, {kSent});
    LogCapture log;

    EXPECT_EQ(TestLogStatsCheck(sandbox.paths), 0);

    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.log});
    // A connection is allowed, and one that closed without sending anything shows up as an empty
    // command. A "STATS" here would mean that the command was sent before the process was
    // compared.
    EXPECT_TRUE(daemon.Commands().empty() || daemon.Commands() == std::vector<std::string>{""})
        << "the command reached a process that is not the daemon";
  }
}

// A partial answer must not be judged by the part that arrived. The full text would give 1, so a
// result of 0 together with the logged reason shows that it was dropped.
TEST(TestLogStatsCheck, AnAnswerThatDoesNotComeWholeIsNoAnswer) {
  using Behaviour = FakeControlServer::Behaviour;
  struct Case {
    const char *name;
    Behaviour behaviour;
    std::string log;
  };
  // The daemon would say "sent", were its answer read to the end.
  const Case cases[] = {
      {"a daemon that never answers", Behaviour::kSilent,
       "Fail to read the test daemon's statistics: timed out"},
      {"a daemon that answers a byte every 100 ms", Behaviour::kTrickle,
       "Fail to read the test daemon's statistics: timed out"},
      {"an answer cut short", Behaviour::kCut,
       "Fail to read the test daemon's statistics: closed before the end of the answer"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestSandbox sandbox;
    sandbox.WritePidFile();
    // The 100 ms is the pace of the slow server. Its bytes keep coming, yet a timeout is expected,
    // so the limit has to cover the whole answer; one that restarted with each byte would not end
    // this case.
    const FakeControlServer daemon(sandbox.paths.controlSocket, {kSent}, c.behaviour,
                                   std::chrono::milliseconds(100));
    LogCapture log;

    EXPECT_EQ(TestLogStatsCheck(sandbox.paths), 0);

    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.log});
  }
}

// Runs only as root, where "root" and "this user" are the same id, so any other owner must be
// refused.
TEST(TestLogStatsCheck, AControlSocketOfAnotherUserIsNotTrusted) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a socket to another user needs root";
  }
  TestSandbox sandbox;
  sandbox.WritePidFile();
  const FakeControlServer daemon(sandbox.paths.controlSocket, {kSent});
  // Done after the server has created its socket, since there is nothing to give away before that.
  // lchown changes the entry at the path itself.
  ASSERT_EQ(lchown(sandbox.paths.controlSocket.c_str(), 4242, 4242), 0);
  LogCapture log;

  EXPECT_EQ(TestLogStatsCheck(sandbox.paths), 0);

  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"Control socket is not owned by root or by this user"});
  // The owner is checked before connecting, so the server must not see even an empty connection.
  EXPECT_EQ(daemon.Connections(), 0);
}

}  // namespace
}  // namespace tavo::testing
