// tavo-syslogng: the checks, configuration text and waits that the package's
// shell scripts need, in one program, so that each rule has one home.
//
// Usage: tavo-syslogng COMMAND [--option VALUE]...
//   pid-wait --pid N --timeout-ms MS
//       exits 0 once process N has ended, 1 when it still runs after MS
//       milliseconds or cannot be watched
// Every command exits 0 on success, 1 on failure with one line on stderr, and
// 2 on a usage error.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "pid_wait.h"

namespace tavo::helper {
namespace {

// The longest wait pid-wait accepts: one minute.
constexpr long long kMaxWaitMilliseconds = 60000;

int Usage(const std::string &error) {
  std::cerr << "tavo-syslogng: " << error << '\n';
  return kExitUsage;
}

int PidWaitCommand(const std::vector<std::string> &args) {
  Options options;
  std::string error;
  if (!options.Parse(args, {"pid", "timeout-ms"}, &error)) {
    return Usage("pid-wait: " + error);
  }
  long long pid = 0;
  long long timeout = 0;
  if (!ParseDecimal(options.Get("pid").value_or(""), 1, 0x3fffffff, &pid)) {
    return Usage("pid-wait: --pid needs a process id");
  }
  if (!ParseDecimal(options.Get("timeout-ms").value_or(""), 0, kMaxWaitMilliseconds, &timeout)) {
    return Usage("pid-wait: --timeout-ms needs 0 to " + std::to_string(kMaxWaitMilliseconds));
  }
  switch (WaitForExit(static_cast<pid_t>(pid), std::chrono::milliseconds(timeout))) {
    case PidWait::kGone:
      return kExitOk;
    case PidWait::kTimedOut:
      std::cerr << "tavo-syslogng: pid-wait: process " << pid << " still runs after " << timeout
                << " ms\n";
      return kExitFailed;
    case PidWait::kFailed:
      break;
  }
  std::cerr << "tavo-syslogng: pid-wait: cannot watch process " << pid << '\n';
  return kExitFailed;
}

struct Command {
  const char *name;
  int (*run)(const std::vector<std::string> &args);
};

constexpr Command kCommands[] = {
    {"pid-wait", PidWaitCommand},
};

}  // namespace
}  // namespace tavo::helper

int main(int argc, char **argv) {
  using tavo::helper::kCommands;
  if (argc < 2) {
    return tavo::helper::Usage("usage: tavo-syslogng COMMAND [--option VALUE]...");
  }
  const std::string name = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const tavo::helper::Command &command : kCommands) {
    if (name == command.name) {
      return command.run(args);
    }
  }
  return tavo::helper::Usage("'" + name + "' is not a command");
}
