// The control socket client against a stand-in daemon: whole lines however
// long, the end marker, the peer check, and every way an answer can fail to
// come: no socket, a refused peer, silence, a trickle, a cut, a flood.
#include "syslogng/control_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/control_server.h"
#include "support/temp_dir.h"

namespace tavo::testing {
namespace {

using syslogng::ControlPeer;
using syslogng::ControlQuery;
using syslogng::ControlResult;
using Behaviour = FakeControlServer::Behaviour;

// Bounds the whole query, not the wait for the next byte; the trickle case depends on that.
constexpr std::chrono::milliseconds kTimeout{300};

struct Outcome {
  ControlResult result;
  std::vector<std::string> lines;
};

Outcome Query(const std::string &path, bool acceptPeer = true) {
  Outcome outcome{ControlResult::kFailed, {}};
  // The callback copies each view into a string of its own, so the lines can be compared after the
  // query has returned.
  outcome.result = ControlQuery(
      path, syslogng::kStatsCommand, kTimeout, [&](const ControlPeer &) { return acceptPeer; },
      [&](std::string_view line) { outcome.lines.emplace_back(line); });
  return outcome;
}

// A driver line of a destination whose server has a 240-byte name and a
// five-digit port, as the daemon prints it: 292 bytes and its line feed.
std::string LongDriverLine() {
  // The name has 3 * 63 + 48 letters and 3 dots, 240 bytes; with 34 bytes before it and 18 after
  // it the line has 292.
  const std::string host = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                           std::string(63, 'c') + "." + std::string(48, 'd');
  return "dst.network;d_tavo_internet#0;tcp," + host + ":65514;a;written;1";
}

TEST(ControlQuery, ReadsWholeLinesUpToTheEndMarker) {
  struct Case {
    const char *name;
    std::string reply;
    std::vector<std::string> lines;
  };
  const std::string longLine = LongDriverLine();
  ASSERT_EQ(longLine.size(), 292U);
  // The limit counts the line feed: kControlMaxLine - 1 bytes and a line feed just fit.
  const std::string longest(syslogng::kControlMaxLine - 1, 'x');
  const Case cases[] = {
      {"an empty answer", "", {}},
      {"two lines", "a;b\nc;d\n", {"a;b", "c;d"}},
      {"a 292-byte driver line", longLine + "\n", {longLine}},
      {"a line of the longest length taken", longest + "\n", {longest}},
      {"an empty line inside", "a\n\nb\n", {"a", "", "b"}},
      {"a dot inside a line is no end", "a.\n.b\n", {"a.", ".b"}},
      {"what follows the end marker is not read", "a\n.\nb\n", {"a"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory and server per row keep the recorded commands to this row's single query.
    // The server is declared after the directory, so it is destroyed first.
    const TempDir dir;
    const FakeControlServer server(dir.File("ctl"), {c.reply});
    const Outcome outcome = Query(dir.File("ctl"));
    EXPECT_EQ(outcome.result, ControlResult::kAnswered);
    EXPECT_EQ(outcome.lines, c.lines);
    EXPECT_EQ(server.Commands(), std::vector<std::string>{"STATS"});
  }
}

TEST(ControlQuery, AnAnswerThatDoesNotEndWellIsNotAnswered) {
  struct Case {
    const char *name;
    std::string reply;
    Behaviour behaviour;
    std::chrono::milliseconds interval;
    ControlResult expected;
  };
  // One byte more than the longest line taken, so it is too long with or without a line feed after
  // it.
  const std::string flood(syslogng::kControlMaxLine, 'x');
  // The trickle sends 17 bytes 50 ms apart, about 0.8 s in all. No single gap reaches the 300 ms,
  // so a timeout restarted at each byte would let this answer through.
  const Case cases[] = {
      {"silence", "a\n", Behaviour::kSilent, {}, ControlResult::kTimedOut},
      {"a byte every 50 ms", "abcdefghijklmnop\n", Behaviour::kTrickle,
       std::chrono::milliseconds(50), ControlResult::kTimedOut},
      {"closed before the end marker", "a\nb\n", Behaviour::kCut, {}, ControlResult::kClosed},
      {"a line longer than the limit",
       flood + "\n",
       Behaviour::kAnswer,
       {},
       ControlResult::kTooLong},
      {"no line feed within the limit", flood, Behaviour::kAnswer, {}, ControlResult::kTooLong},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const FakeControlServer server(dir.File("ctl"), {c.reply}, c.behaviour, c.interval);
    EXPECT_EQ(Query(dir.File("ctl")).result, c.expected);
  }
}

TEST(ControlQuery, NothingIsWrittenToARefusedPeerOrWhereNoSocketListens) {
  const TempDir dir;
  {
    // Lives in a scope of its own, so nobody listens at "ctl" any more when the table below tries
    // that path.
    const FakeControlServer server(dir.File("ctl"), {"a\n"});
    const Outcome outcome = Query(dir.File("ctl"), false);
    EXPECT_EQ(outcome.result, ControlResult::kPeerRefused);
    EXPECT_TRUE(outcome.lines.empty());
    // The server may have seen no connection at all or one that closed without sending anything;
    // both mean that the command was held back.
    EXPECT_TRUE(server.Commands().empty() || server.Commands() == std::vector<std::string>{""})
        << "the command reached a refused peer";
  }
  struct Case {
    const char *name;
    std::string path;
  };
  // Things that exist but are no sockets must give the same result as a missing path. Setup
  // failures stop the test, since a missing directory or FIFO would pass for the wrong reason.
  ASSERT_EQ(::mkdir(dir.File("dir").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  WriteFile(dir.File("file"), "x");
  // The long path has 201 bytes, more than the 108 of sun_path on Linux, and has to be refused
  // rather than cut short.
  const Case cases[] = {
      {"a socket nobody listens on any more", dir.File("ctl")},
      {"nothing", dir.File("missing")},
      {"a directory", dir.File("dir")},
      {"a FIFO", dir.File("fifo")},
      {"a file", dir.File("file")},
      {"a path too long for a socket address", "/" + std::string(200, 'p')},
      {"an empty path", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Query(c.path).result, ControlResult::kNoSocket);
  }
}

TEST(ControlQuery, ThePeerIsTheListeningProcess) {
  const TempDir dir;
  const FakeControlServer server(dir.File("ctl"), {"a\n"});
  // No process of the test has pid 0, so a callback that is never called cannot pass for a match.
  ControlPeer seen{0, 0, 0};
  const ControlResult result = ControlQuery(
      dir.File("ctl"), syslogng::kStatsCommand, kTimeout,
      [&](const ControlPeer &peer) {
        seen = peer;
        return true;
      },
      [](std::string_view) {});
  EXPECT_EQ(result, ControlResult::kAnswered);
  EXPECT_EQ(seen.pid, ::getpid());
  EXPECT_EQ(seen.uid, ::geteuid());
  EXPECT_EQ(seen.gid, ::getegid());
}

}  // namespace
}  // namespace tavo::testing
