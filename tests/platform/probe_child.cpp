// A child program for the program-call tests. It reports how it was started,
// one fact per line:
//   arg <i> <text>      each argv entry, argv[0] included
//   env <NAME>=<value>  each environment variable whose name starts "PROBE_"
//   fds[ <n>]...        the descriptors above standard error it holds
//   stdin|stdout|stderr null|pipe|file|other|closed
//   sigblk[ <n>]..., sigign[ <n>]...  the signals it blocks and ignores
// to the file named by PROBE_REPORT, or to standard output when that is unset.
// Then, when PROBE_SPEAK is set, it writes "probe stdout" and "probe stderr"
// lines to its standard output and error; when PROBE_FLOOD is set it writes
// lines to standard output until a write fails. Finally it exits with the
// status in PROBE_EXIT (default 0), or kills itself with SIGKILL when that is
// "kill".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern char **environ;  // NOLINT(readability-redundant-declaration)

namespace {

// The status reported when the report cannot be written, so a test notices.
constexpr int kReportFailedStatus = 125;

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

std::string KindOf(int fd) {
  struct stat self {};
  if (::fstat(fd, &self) != 0) {
    return "closed";
  }
  struct stat null {};
  if (S_ISCHR(self.st_mode) && ::stat("/dev/null", &null) == 0 && self.st_rdev == null.st_rdev) {
    return "null";
  }
  if (S_ISFIFO(self.st_mode)) {
    return "pipe";
  }
  if (S_ISREG(self.st_mode)) {
    return "file";
  }
  return "other";
}

std::string OpenDescriptors() {
  std::string line = "fds";
  DIR *dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    return line + " unknown";
  }
  const int own = ::dirfd(dir);
  while (const dirent *entry = ::readdir(dir)) {
    const long fd = std::strtol(entry->d_name, nullptr, 10);  // "." and ".." read as 0
    if (fd > STDERR_FILENO && fd != own) {
      line += ' ';
      line += entry->d_name;
    }
  }
  ::closedir(dir);
  return line;
}

// The signals a program can name: the classic ones and SIGRTMIN..SIGRTMAX.
// The C library keeps the two real-time signals below SIGRTMIN for itself (and
// its posix_spawn leaves them ignored in the child); no program can use them,
// so they are not reported.
bool IsNameable(int signal) { return signal < 32 || (signal >= SIGRTMIN && signal <= SIGRTMAX); }

// The nameable signals that are blocked, then those that are ignored.
std::string SignalState() {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  std::string blockedLine = "sigblk";
  std::string ignoredLine = "sigign";
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (!IsNameable(signal)) {
      continue;
    }
    if (sigismember(&blocked, signal) == 1) {
      blockedLine += " " + std::to_string(signal);
    }
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      ignoredLine += " " + std::to_string(signal);
    }
  }
  return blockedLine + "\n" + ignoredLine + "\n";
}

std::string Report(int argc, char **argv) {
  std::string report;
  for (int i = 0; i < argc; ++i) {
    report += "arg " + std::to_string(i) + " " + argv[i] + "\n";
  }
  for (char **variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "PROBE_", 6) == 0) {
      report += std::string("env ") + *variable + "\n";
    }
  }
  report += OpenDescriptors() + "\n";
  report += "stdin " + KindOf(STDIN_FILENO) + "\n";
  report += "stdout " + KindOf(STDOUT_FILENO) + "\n";
  report += "stderr " + KindOf(STDERR_FILENO) + "\n";
  report += SignalState();
  return report;
}

bool Deliver(const std::string &report) {
  const char *path = std::getenv("PROBE_REPORT");
  if (path == nullptr) {
    return WriteAll(STDOUT_FILENO, report);
  }
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return false;
  }
  const bool written = WriteAll(fd, report);
  return ::close(fd) == 0 && written;
}

}  // namespace

int main(int argc, char **argv) {
  if (!Deliver(Report(argc, argv))) {
    return kReportFailedStatus;
  }
  if (std::getenv("PROBE_SPEAK") != nullptr) {
    static_cast<void>(WriteAll(STDOUT_FILENO, "probe stdout\n"));
    static_cast<void>(WriteAll(STDERR_FILENO, "probe stderr\n"));
  }
  if (std::getenv("PROBE_FLOOD") != nullptr) {
    while (WriteAll(STDOUT_FILENO, "flood\n")) {
    }
  }
  const char *exitStatus = std::getenv("PROBE_EXIT");
  if (exitStatus == nullptr) {
    return 0;
  }
  if (std::strcmp(exitStatus, "kill") == 0) {
    static_cast<void>(std::raise(SIGKILL));
  }
  return static_cast<int>(std::strtol(exitStatus, nullptr, 10));
}
