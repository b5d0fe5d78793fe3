/*
 * Waits for a process to end by polling a pidfd, resuming an interrupted wait with only the time
 * left until one fixed deadline.
 */
#include "pid_wait.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "unique_fd.h"

namespace tavo::helper {

PidWait WaitForExit(pid_t pid, std::chrono::milliseconds bound) {
  if (pid <= 0) {
    return PidWait::kFailed;
  }
  const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process.Valid()) {
    return errno == ESRCH ? PidWait::kGone : PidWait::kFailed;
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd watched{process.Get(), POLLIN, 0};
    // A negative timeout would make poll wait without limit, so a passed deadline becomes 0: one
    // last check, which still reports a process that has ended.
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count() > 0 ? left.count() : 0));
    if (ready > 0) {
      return PidWait::kGone;
    }
    if (ready == 0) {
      return PidWait::kTimedOut;
    }
    if (errno != EINTR) {
      return PidWait::kFailed;
    }
  }
}

}  // namespace tavo::helper
