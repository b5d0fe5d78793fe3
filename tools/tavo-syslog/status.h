// status: whether the client job runs and delivers, and the report of
// service start|restart and apply on the destination after a start.
#ifndef TAVO_TOOL_STATUS_H
#define TAVO_TOOL_STATUS_H

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "syslogng/internal_log.h"

namespace tavo::tool {

// Exit status of status for a job that does not run.
inline constexpr int kExitNotRunning = 3;

// Where the destination's connection stands, from the job daemon's own
// messages since its last start.
struct LinkState {
  enum class Phase {
    kNoMessages,  // the daemon wrote none yet (or none can be read)
    kConnecting,  // started or retrying, no answer yet
    kConnected,   // the last attempt connected and nothing failed since
    kFailed       // the last attempt failed; the daemon retries later
  };
  Phase phase = Phase::kNoMessages;
  long long since = 0;  // UNIXTIME of the message that began the phase
  // The last failed attempt's error since the start (its most telling
  // message) and that message; kNone when none failed.
  syslogng::DestinationError lastError = syslogng::DestinationError::kNone;
  std::string lastErrorMessage;
  long long lastErrorTime = 0;
  // Set when the daemon has been connecting for longer than the grace time
  // without an answer: a connection attempt that times out in the kernel
  // only after minutes.
  bool noAnswer = false;
};

// The state from the lines of the internal log files ("UNIXTIME MESSAGE", in
// any order of the files; a stable sort by time puts them in order) at time
// `now`; `grace` seconds is how long a connection attempt may go unanswered.
// Lines before the last start-up message belong to an earlier daemon.
LinkState ReadLinkState(const std::vector<std::string> &lines, long long now, long long grace);

// The UNIXTIME that a line of the internal log files begins with ("UNIXTIME
// MESSAGE"); nothing for a line without one.
std::optional<long long> LineTime(std::string_view line);

// The lines that the daemon whose pid file was written at `started` can have
// written: those of `started` - 2 s or later. The daemon writes its pid file
// as it starts, and its messages have whole seconds; lines from before are a
// previous daemon's, lines without a time nobody's.
std::vector<std::string> LinesSince(const std::vector<std::string> &lines, long long started);

// The job line of status and whether status goes on to the destination (or
// exits kExitNotRunning), from the service manager's answer (1 running,
// 0 not, negative when it could not be asked), whether the job's daemon
// answered on its control socket, and the reason the job script left when it
// last refused to start with the settings. Without the service manager the
// daemon itself tells.
struct JobLine {
  std::string text;
  bool running = false;
};
JobLine DecideJob(int service, bool daemonAnswers, const std::optional<std::string> &refusal);

int RunStatus(const Invocation &invocation);

// After a start or restart of the job: waits at most `bound` for the
// destination's first verdict and prints it in one line after `done` (e.g.
// "the client job restarted"). Returns kExitOk when the destination
// connected (and for TLS its server passes the check handshakes), kExitFailed
// with the reason otherwise; the job is left running either way.
int ReportAfterStart(const std::string &done, std::chrono::milliseconds bound, std::ostream &out);

}  // namespace tavo::tool

#endif  // TAVO_TOOL_STATUS_H
