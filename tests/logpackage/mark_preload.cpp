// A library that, loaded into a process, leaves a mark: a file in the
// directory MARK_DIR (fixed when it is built, since the environment of a
// process it is loaded into may be gone) named after the process's
// executable, pid and the time (a process that executes another program
// keeps its pid). The environment tests preload it into the scripts and read
// which programs loaded it.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace {

__attribute__((constructor)) void LeaveMark() {
  std::array<char, 4096> exe{};
  const ssize_t length = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  if (length <= 0) {
    return;
  }
  const char *base = std::strrchr(exe.data(), '/');
  std::array<char, 8192> path{};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::snprintf(path.data(), path.size(), "%s/%s.%ld.%ld.%ld", MARK_DIR,
                base != nullptr ? base + 1 : exe.data(), static_cast<long>(::getpid()),
                static_cast<long>(now.tv_sec), static_cast<long>(now.tv_nsec));
  const int fd = ::open(path.data(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
  }
}

}  // namespace
