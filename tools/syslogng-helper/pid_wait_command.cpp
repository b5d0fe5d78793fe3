// pid-wait --pid N --timeout-ms MS
//
// Exits 0 once process N has ended, 1 when it still runs after MS
// milliseconds or cannot be watched.
#include "arguments.h"
#include "command_io.h"
#include "pid_wait.h"

namespace tavo::helper {
namespace {

// The longest wait pid-wait accepts: one minute.
constexpr long long kMaxWaitMilliseconds = 60000;

}  // namespace

// Both numbers are checked before any waiting starts, so bad arguments exit with 2 and the wait
// itself decides between 0 and 1.
int PidWaitCommand(const std::vector<std::string> &args, CommandIo &io) {
  Options options;
  std::string error;
  if (!options.Parse(args, {"pid", "timeout-ms"}, &error)) {
    return UsageError(io, "pid-wait", error);
  }
  long long pid = 0;
  long long timeout = 0;
  // A missing option becomes the empty string, which ParseDecimal refuses, so absent and malformed
  // values get the same message. The upper limit fits a 32-bit pid_t, so the cast below keeps the
  // value.
  if (!ParseDecimal(options.Get("pid").value_or(""), 1, 0x3fffffff, &pid)) {
    return UsageError(io, "pid-wait", "--pid needs a process id");
  }
  // 0 is accepted and asks for the process's state at once, without waiting.
  if (!ParseDecimal(options.Get("timeout-ms").value_or(""), 0, kMaxWaitMilliseconds, &timeout)) {
    return UsageError(io, "pid-wait",
                      "--timeout-ms needs 0 to " + std::to_string(kMaxWaitMilliseconds));
  }
  switch (WaitForExit(static_cast<pid_t>(pid), std::chrono::milliseconds(timeout))) {
    case PidWait::kGone:
      return kExitOk;
    case PidWait::kTimedOut:
      return Failure(io, "tavo-syslogng: pid-wait: process " + std::to_string(pid) +
                             " still runs after " + std::to_string(timeout) + " ms");
    case PidWait::kFailed:
      break;
  }
  return Failure(io, "tavo-syslogng: pid-wait: cannot watch process " + std::to_string(pid));
}

int UsageError(CommandIo &io, const std::string &command, const std::string &error) {
  io.err << "tavo-syslogng: " << command << ": " << error << '\n' << std::flush;
  return kExitUsage;
}

// Unlike UsageError it adds no program or command prefix, so a caller that wants one puts it in
// `line`.
int Failure(CommandIo &io, const std::string &line) {
  io.err << line << '\n' << std::flush;
  return kExitFailed;
}

}  // namespace tavo::helper
