// Service job control through the service manager's command-line client, whose
// path is fixed at build time (TAVO_SYSTEMCTL_PATH).
#include <string>
#include <vector>

#include "process.h"
#include "tavo_platform.h"

#ifndef TAVO_SYSTEMCTL_PATH
#error "TAVO_SYSTEMCTL_PATH must name the service manager client"
#endif

namespace tavo::platform {
namespace {

// The client's exit status for "the unit is not active" from is-active.
constexpr int kNotActiveStatus = 3;

bool IsUsableJob(const char *job) { return job != nullptr && *job != '\0'; }

// Runs the client with `verb` and its options, then the job after "--" so that
// a job name starting with "-" is never taken for an option.
int RunClient(std::vector<std::string> arguments, const char *job) {
  arguments.insert(arguments.begin(), TAVO_SYSTEMCTL_PATH);
  arguments.emplace_back("--");
  arguments.emplace_back(job);
  return RunProgram(arguments);
}

// `verb` is enable or disable: with --now the job starts or stops too, and
// the choice outlives a reboot.
int RequestJob(const char *verb, const char *job) {
  if (!IsUsableJob(job)) {
    return -1;
  }
  try {
    return RunClient({verb, "--now", "--quiet"}, job) == 0 ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

}  // namespace
}  // namespace tavo::platform

int QUILServicectlIsJobRunning(const char *job, int flags) {
  if (!tavo::platform::IsUsableJob(job) || flags != 0) {
    return -1;
  }
  try {
    const int status = tavo::platform::RunClient({"is-active", "--quiet"}, job);
    if (status == 0) {
      return 1;
    }
    return status == tavo::platform::kNotActiveStatus ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

int QUILServicectlJobStart(const char *job) { return tavo::platform::RequestJob("enable", job); }

int QUILServicectlJobStop(const char *job) { return tavo::platform::RequestJob("disable", job); }
