// Waiting for a process that is not our child to end.
#ifndef TAVO_SYSLOGNG_HELPER_PID_WAIT_H
#define TAVO_SYSLOGNG_HELPER_PID_WAIT_H

#include <sys/types.h>

#include <chrono>

namespace tavo::helper {

enum class PidWait {
  kGone,      // the process has ended (or there never was one)
  kTimedOut,  // it still runs after the wait
  kFailed,    // the process could not be watched
};

// Waits until process `pid` has ended, for at most `bound`. The wait is on a
// process descriptor, so it returns as soon as the process ends, without
// polling at intervals; a process that has ended but was not yet reaped by
// its parent counts as ended.
PidWait WaitForExit(pid_t pid, std::chrono::milliseconds bound);

}  // namespace tavo::helper

#endif  // TAVO_SYSLOGNG_HELPER_PID_WAIT_H
