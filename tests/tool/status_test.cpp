// Where the destination stands, read from the job daemon's own messages as
// the internal log files hold them: the sequences syslog-ng 3.38 wrote
// against a healthy server, a refused port, an unanswered one, a server of
// another CA and one that turned the client away after the handshake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavo-syslog/status.h"

namespace tavo::tool {
namespace {

using Phase = LinkState::Phase;
using syslogng::DestinationError;

constexpr char kStart[] = "1000 notice syslog-ng starting up; version='3.38.1'";
constexpr char kEstablished[] =
    "1000 notice Syslog connection established; fd='13', server='AF_INET(127.0.0.1:6514)', "
    "local='AF_INET(0.0.0.0:0)'";
constexpr char kRefused[] =
    "1000 err Syslog connection failed; fd='13', server='AF_INET(127.0.0.1:6514)', "
    "error='Connection refused (111)', time_reopen='60'";
constexpr char kUntrusted[] =
    "1001 err Certificate validation failed; subject='CN=localhost', issuer='CN=Tavo Other Test "
    "CA', error='unable to get local issuer certificate', depth='0'";
constexpr char kSslError[] =
    "1001 err SSL error while writing stream; tls_error='error:0A000086:SSL "
    "routines::certificate verify failed', location='/run/job/syslog-ng.conf:7:5'";
constexpr char kIoError[] =
    "1001 err I/O error occurred while writing; fd='13', error='Broken pipe (32)'";
constexpr char kBroken[] =
    "1001 notice Syslog connection broken; fd='13', server='AF_INET(127.0.0.1:6514)', "
    "time_reopen='60'";

TEST(ReadLinkStateTest, TheSequencesOfAConnection) {
  const struct {
    const char *name;
    std::vector<std::string> lines;
    long long now;
    Phase phase;
    DestinationError lastError;
    bool noAnswer;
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
  EXPECT_EQ(untrusted.lastErrorMessage, std::string(kUntrusted).substr(9));
  EXPECT_EQ(untrusted.lastErrorTime, 1001);
}

}  // namespace
}  // namespace tavo::tool
