// Stands in for the service manager client in tests. Each run appends its
// arguments (without the program name), separated by spaces, as one line to
// the file named by FAKE_SYSTEMCTL_LOG, then exits with the status given in
// FAKE_SYSTEMCTL_EXIT (default 0), or kills itself with SIGKILL when that
// variable is "kill", or exits with the number of its open descriptors above
// standard error when that variable is "count-fds".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The status reported when the log cannot be written, so a test notices.
constexpr int kLogFailedStatus = 125;

std::string JoinArguments(int argc, char **argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      line += ' ';
    }
    line += argv[i];
  }
  line += '\n';
  return line;
}

bool AppendToLog(const char *path, std::string_view line) {
  int fd = -1;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return false;
  }
  bool ok = true;
  while (ok && !line.empty()) {
    const ssize_t put = ::write(fd, line.data(), line.size());
    if (put < 0 && errno == EINTR) {
      continue;
    }
    ok = put > 0;
    if (ok) {
      line.remove_prefix(static_cast<size_t>(put));
    }
  }
  return ::close(fd) == 0 && ok;
}

// Descriptors 3 and up that are open in this process.
int CountInheritedDescriptors() {
  int open = 0;
  for (int fd = 3; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) {
      ++open;
    }
  }
  return open;
}

}  // namespace

int main(int argc, char **argv) {
  const char *log = std::getenv("FAKE_SYSTEMCTL_LOG");
  if (log != nullptr && !AppendToLog(log, JoinArguments(argc, argv))) {
    return kLogFailedStatus;
  }
  const char *exitStatus = std::getenv("FAKE_SYSTEMCTL_EXIT");
  if (exitStatus == nullptr) {
    return 0;
  }
  if (std::strcmp(exitStatus, "kill") == 0) {
    static_cast<void>(std::raise(SIGKILL));
  }
  if (std::strcmp(exitStatus, "count-fds") == 0) {
    return CountInheritedDescriptors();
  }
  return static_cast<int>(std::strtol(exitStatus, nullptr, 10));
}
