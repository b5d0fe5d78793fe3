/*
 * Turns standard error into a pipe that syslog also writes to, then restores both and reads the
 * pipe to its end. Messages wait in the pipe until Stop(), which does its work once, whether
 * Lines() or the destructor calls it first.
 */
#include "support/log_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace tavo::testing {

namespace {
constexpr char kIdentity[] = "tavo-test";
}  // namespace

LogCapture::LogCapture() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    // Keeps Stop() from restoring a descriptor and a log mask that were never saved.
    stopped_ = true;
    return;
  }
  // A non-blocking write end: a test that logs more than the pipe holds loses
  // lines (and fails) instead of hanging.
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  readEnd_ = ends[0];
  std::fflush(stderr);
  savedStderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);
  openlog(kIdentity, LOG_PERROR, LOG_USER);
  oldMask_ = setlogmask(LOG_MASK(LOG_ERR));
}

LogCapture::~LogCapture() { Stop(); }

void LogCapture::Stop() {
  if (stopped_) {
    return;
  }
  stopped_ = true;
  setlogmask(oldMask_);
  closelog();
  std::fflush(stderr);
  // This closes the process's last write end of the pipe; while one stayed open, the read loop
  // below would block instead of reaching the end.
  dup2(savedStderr_, STDERR_FILENO);
  close(savedStderr_);

  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(readEnd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  close(readEnd_);

  const std::string prefix = std::string(kIdentity) + ": ";
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      line.erase(0, prefix.size());
    }
    lines_.push_back(line);
  }
}

std::vector<std::string> LogCapture::Lines() {
  Stop();
  return lines_;
}

}  // namespace tavo::testing
