// Where the destination stands, read from the job daemon's own messages as
// the internal log files hold them: the sequences syslog-ng 3.38 wrote
// against a healthy server, a refused port, an unanswered one, a server of
// another CA and one that turned the client away after the handshake. And
// which of those messages are the job daemon's, and what status says of the
// job.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tavo-syslog/status.h"

namespace tavo::tool {
namespace {

using Phase = LinkState::Phase;
using syslogng::DestinationError;

// The lines have the form "SECONDS LEVEL MESSAGE". The small times such as 1000 and 1061 are
// compared with the `now` of each case, so no test depends on the real clock.
constexpr char kStart[] = "1000 notice syslog-ng starting up; version='3.38.1'";
constexpr char kEstablished[] =
    "1000 notice Syslog connection established; fd='13', server='AF_INET(127.0.0.1:6514)', "
    "local='AF_INET(0.0.0.0:0)'";
// The time_reopen of 60 matters: a failure at 1000 means that the next attempt is due at 1060,
// which is what separates the two refused cases below.
constexpr char kRefused[] =
    "1000 err Syslog connection failed; fd='13', server='AF_INET(127.0.0.1:6514)', "
    "error='Connection refused (111)', time_reopen='60'";
// This and the next three lines carry the same second, as one failed TLS connection produces them.
// Only this one names the cause; the others are its consequences.
constexpr char kUntrusted[] =
    "1001 err Certificate validation failed; subject='CN=localhost', issuer='CN=Tavo Other Test "
    "CA', error='unable to get local issuer certificate', depth='0'";
constexpr char kSslError[] =
    "1001 err SSL error while writing stream; tls_error='error:0A000086:SSL "
    "routines::certificate verify failed', location='/run/job/syslog-ng.conf:7:5'";
constexpr char kIoError[] =
    "1001 err I/O error occurred while writing; fd='13', error='Broken pipe (32)'";
// Used both after a certificate error, where it must not replace the reason, and directly after a
// connection, where it is the only reason there is.
constexpr char kBroken[] =
    "1001 notice Syslog connection broken; fd='13', server='AF_INET(127.0.0.1:6514)', "
    "time_reopen='60'";

// Each case gives the log lines and the current time, and states the whole result. The time alone
// can change the answer: with only the start line of 1000, 1001 is still an ordinary attempt,
// while 1003 counts as no answer. Likewise a refusal at 1000 is a failure at 1010, but at 1063 the
// retry due at 1060 has gone three seconds without an answer.
TEST(ReadLinkStateTest, TheSequencesOfAConnection) {
  const struct {
    const char *name;
    std::vector<std::string> lines;
    long long now;
    Phase phase;
    // The phase is where the connection stands now, while lastError outlives a recovery: a link
    // connected again at 1061 is kConnected and still reports kUntrusted.
    DestinationError lastError;
    // True just for an attempt that has waited longer than the limit passed to ReadLinkState,
    // which is 2 seconds in these tests.
    bool noAnswer;
    // The time of the message that the phase rests on, or 0 without messages. A connection of 1000
    // broken at 1001 gives 1001. For a retry without an answer it stays 1000 and does not become
    // the computed 1060.
    long long since;
  } cases[] = {
      {"nothing written yet", {}, 1000, Phase::kNoMessages, DestinationError::kNone, false, 0},
      {"healthy",
       {kStart, kEstablished},
       5000,
       Phase::kConnected,
       DestinationError::kNone,
       false,
       1000},
      {"just started", {kStart}, 1001, Phase::kConnecting, DestinationError::kNone, false, 1000},
      {"no answer to the first attempt",
       {kStart},
       1003,
       Phase::kConnecting,
       DestinationError::kNone,
       true,
       1000},
      {"refused",
       {kStart, kRefused},
       1010,
       Phase::kFailed,
       DestinationError::kRefused,
       false,
       1000},
      {"refused, and the retry unanswered",
       {kStart, kRefused},
       1063,
       Phase::kConnecting,
       DestinationError::kRefused,
       true,
       1000},
      {"another CA: the certificate's message is the reason",
       {kStart, kEstablished, kUntrusted, kSslError, kIoError, kBroken},
       1010,
       Phase::kFailed,
       DestinationError::kUntrusted,
       false,
       1001},
      {"turned away after the handshake",
       {kStart, kEstablished, kBroken},
       1010,
       Phase::kFailed,
       DestinationError::kBroken,
       false,
       1001},
      {"connected again after a failure",
       {kStart, kEstablished, kUntrusted, kBroken,
        "1061 notice Syslog connection established; fd='13'"},
       1100,
       Phase::kConnected,
       DestinationError::kUntrusted,
       false,
       1061},
      {"the files in the other order",
       {"1061 notice Syslog connection established; fd='13'", kStart, kEstablished, kUntrusted,
        kBroken},
       1100,
       Phase::kConnected,
       DestinationError::kUntrusted,
       false,
       1061},
      {"an earlier daemon's messages do not count",
       {"900 syslog-ng starting up; version='3.38.1'", "900 Syslog connection established; x",
        "950 Syslog connection broken; time_reopen='60'", kStart, kRefused},
       1010,
       Phase::kFailed,
       DestinationError::kRefused,
       false,
       1000},
      {"lines without a time are skipped",
       {kStart, "Syslog connection failed; error='Connection refused (111)'", "x", "12",
        kEstablished},
       1010,
       Phase::kConnected,
       DestinationError::kNone,
       false,
       1000},
  };
  // Two of the cases guard the order of reading. With the line of 1061 placed first, the result is
  // the same as with it last, so the times decide and not the positions. Lines of equal time, such
  // as the start and the connection at 1000, have to keep their given order.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const LinkState state = ReadLinkState(c.lines, c.now, 2);
    EXPECT_EQ(state.phase, c.phase);
    EXPECT_EQ(state.lastError, c.lastError);
    EXPECT_EQ(state.noAnswer, c.noAnswer);
    EXPECT_EQ(state.since, c.since);
  }
  // The reason's own message is kept, to be shown.
  const LinkState untrusted =
      ReadLinkState({kStart, kEstablished, kUntrusted, kSslError, kIoError, kBroken}, 1010, 2);
  // The prefix "1001 err " is 9 characters long, so substr(9) leaves the bare message: the time
  // and the level are not part of what is kept.
  EXPECT_EQ(untrusted.lastErrorMessage, std::string(kUntrusted).substr(9));
  EXPECT_EQ(untrusted.lastErrorTime, 1001);
}

// The daemon wrote its pid file at 1000; what a previous daemon wrote before
// does not count, however healthy it looked.
TEST(LinesSinceTest, KeepsTheLinesOfTheDaemonThatWroteThePidFile) {
  // Both lines are of 900. They are dropped for a daemon started at 1000 and kept for one started
  // at 901, so the start time decides and not the content.
  const std::vector<std::string> previous = {
      "900 notice syslog-ng starting up; version='3.38.1'",
      "900 notice Syslog connection established; fd='13'",
  };
  const struct {
    const char *name;
    std::vector<std::string> lines;
    // The time the pid file was written. Lines from up to two seconds earlier are kept, since a
    // daemon logs its start before it writes that file: for 1000, a line of 998 stays and one of
    // 997 goes.
    long long started;
    // The kept lines must come in their original order, not sorted: 1000, 998, 1000, 1500. A time
    // without a message, like "1000" alone, is dropped.
    std::vector<std::string> kept;
    Phase phase;  // what ReadLinkState makes of the kept lines
  } cases[] = {
      {"a previous daemon's connection only", previous, 1000, {}, Phase::kNoMessages},
      {"the same lines from a daemon started then", previous, 901, previous, Phase::kConnected},
      {"up to two seconds before the pid file",
       {"997 notice Syslog connection established; fd='1'", kStart, "998 x", "1000 y", "1500 z"},
       1000,
       {kStart, "998 x", "1000 y", "1500 z"},
       Phase::kConnecting},
      {"a previous daemon's connection, then this one's start",
       {previous[0], previous[1], kStart},
       1000,
       {kStart},
       Phase::kConnecting},
      {"lines without a time",
       {"Syslog connection established", "1000", "", kStart},
       1000,
       {kStart},
       Phase::kConnecting},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> kept = LinesSince(c.lines, c.started);
    EXPECT_EQ(kept, c.kept);
    // One second after the start is below the limit of 2, so a daemon that has only logged its
    // start reads as kConnecting, without its wait being counted as unanswered.
    EXPECT_EQ(ReadLinkState(kept, c.started + 1, 2).phase, c.phase);
  }
}

// Without a service manager that answers, the job's daemon tells whether the
// job runs; a job that does not run says why its last start was refused.
TEST(DecideJobTest, TheJobLineFromTheServiceManagerAndTheDaemon) {
  // An optional without a value means that no refusal was recorded.
  const std::optional<std::string> none;
  const std::optional<std::string> refused = "the buffer size 0 is refused";
  const std::string unasked = "the service manager could not be asked";
  const struct {
    // The service manager's answer: 1 for running, 0 for not running, and negative when it could
    // not be asked; -1 and -2 give the same text. A 0 or 1 outweighs `answers`, so a job reported
    // as stopped is "not running" even while a daemon answers.
    int service;
    bool answers;
    // Shown only for a job that does not run. With service 1, or with -1 and a daemon that
    // answers, the refusal is left out of the text.
    std::optional<std::string> refusal;
    std::string text;
    bool running;
  } cases[] = {
      {1, true, none, "running", true},
      {1, false, none, "running", true},
      {1, false, refused, "running", true},
      {0, false, none, "not running", false},
      {0, true, none, "not running", false},
      {0, false, refused, "not running (its last start refused the settings: " + *refused + ")",
       false},
      {0, false, "", "not running (its last start refused the settings)", false},
      {-1, true, none, "running (" + unasked + "; the job's daemon answers on its control socket)",
       true},
      {-1, true, refused,
       "running (" + unasked + "; the job's daemon answers on its control socket)", true},
      {-1, false, none, "not running (" + unasked + ", and no daemon of the job answers)", false},
      {-2, false, none, "not running (" + unasked + ", and no daemon of the job answers)", false},
      {-1, false, refused,
       "not running (" + unasked +
           ", and no daemon of the job answers; its last start refused the settings: " + *refused +
           ")",
       false},
  };
  for (const auto &c : cases) {
    // The cases have no names, so the trace is built from the inputs, for example "0, silent,
    // refused". It tests whether a refusal is present, not what it says.
    SCOPED_TRACE(std::to_string(c.service) + (c.answers ? ", answers" : ", silent") +
                 (c.refusal ? ", refused" : ""));
    const JobLine line = DecideJob(c.service, c.answers, c.refusal);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.running, c.running);
  }
}

}  // namespace
}  // namespace tavo::tool
