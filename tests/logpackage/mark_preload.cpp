// A library that, loaded into a process, leaves a mark: a file in the
// directory MARK_DIR (fixed when it is built, since the environment of a
// process it is loaded into may be gone) named after the process's
// executable and pid. The environment test preloads it into the test script
// and reads which programs loaded it.
#include <fcntl.h>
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
  std::snprintf(path.data(), path.size(), "%s/%s.%ld", MARK_DIR,
                base != nullptr ? base + 1 : exe.data(), static_cast<long>(::getpid()));
  const int fd = ::open(path.data(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
  }
}

}  // namespace
