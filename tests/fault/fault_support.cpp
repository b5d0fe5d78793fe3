/*
 * What a connection test leaves behind is read here from the kernel's own records: process and
 * descriptor state from /proc, paths through lstat, variables from environ. Each such query takes
 * a fresh snapshot and keeps nothing between calls, so a test compares two snapshots or polls one
 * through WaitUntil. The receiver is driven through a helper script, and its port and temporary
 * directory are the only state held.
 */
#include "fault/fault_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "support/free_port.h"
#include "support/run_command.h"

namespace tavo::testing {
namespace {

// unique_ptr skips its deleter for a null pointer, so a failed opendir never reaches closedir.
struct DirCloser {
  void operator()(DIR *stream) const { ::closedir(stream); }
};

// The kernel separates the arguments in cmdline with NUL bytes, hence the delimiter. Whole
// arguments are compared, so a longer path with the same beginning does not match. A process that
// has exited meanwhile reads as having no arguments.
bool HasArgument(const std::string &pid, const std::string &wanted) {
  std::ifstream cmdline("/proc/" + pid + "/cmdline");
  std::string argument;
  while (std::getline(cmdline, argument, '\0')) {
    if (argument == wanted) {
      return true;
    }
  }
  return false;
}

// This process's open descriptors, each with its /proc/self/fd link's
// target; the listing's own descriptor left out.
std::map<int, std::string> DescriptorTargets() {
  std::map<int, std::string> targets;
  const std::unique_ptr<DIR, DirCloser> fds(::opendir("/proc/self/fd"));
  if (!fds) {
    return targets;
  }
  // The open listing shows up in itself; counting it would add a descriptor that is gone on
  // return.
  const int own = ::dirfd(fds.get());
  while (const dirent *entry = ::readdir(fds.get())) {
    const int fd = std::atoi(entry->d_name);
    // atoi turns "." and ".." into 0, which would overwrite the entry of descriptor 0.
    if (entry->d_name[0] == '.' || fd == own) {
      continue;
    }
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink writes no terminating NUL, so the string is built from the returned size.
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    // A descriptor closed since the listing was read has no link left.
    targets[fd] = size < 0 ? "?" : std::string(target, static_cast<size_t>(size));
  }
  return targets;
}

}  // namespace

std::vector<pid_t> DaemonsWithControl(const std::string &controlSocket) {
  std::vector<pid_t> pids;
  const std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) {
    return pids;
  }
  const std::string wanted = "--control=" + controlSocket;
  while (const dirent *entry = ::readdir(proc.get())) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") == std::string::npos && HasArgument(pid, wanted)) {
      pids.push_back(static_cast<pid_t>(std::stol(pid)));
    }
  }
  return pids;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  const std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) {
    return children;
  }
  while (const dirent *entry = ::readdir(proc.get())) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // pid (comm) state ppid ...; the name may hold blanks and parentheses.
    std::ifstream statFile("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(statFile, stat);
    // The last parenthesis ends the name: "12 (a) b) S 7" leaves " S 7", so the state is S and the
    // parent 7. A process gone since the listing gives an empty line and is skipped.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == parent) {
      children.push_back(static_cast<pid_t>(std::stol(pid)));
    }
  }
  return children;
}

int OpenDescriptors() { return static_cast<int>(DescriptorTargets().size()); }

std::map<int, std::string> AccountedDescriptors() {
  ::closelog();
  return DescriptorTargets();
}

::testing::AssertionResult NoDescriptorLeft(const std::map<int, std::string> &before) {
  const std::map<int, std::string> now = AccountedDescriptors();
  // The counts alone decide; targets are compared only to word the failure.
  if (now.size() == before.size()) {
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult leaked = ::testing::AssertionFailure();
  leaked << "descriptors leaked: " << now.size() << " open, " << before.size() << " before";
  // Called twice with the maps swapped, so a number whose target changed is reported from both
  // sides.
  const auto name = [&](const char *what, const std::map<int, std::string> &from,
                        const std::map<int, std::string> &other) {
    for (const auto &[fd, target] : from) {
      const auto found = other.find(fd);
      if (found == other.end() || found->second != target) {
        leaked << "; " << what << " " << fd << " (" << target << ")";
      }
    }
  };
  name("opened", now, before);
  name("closed", before, now);
  return leaked;
}

bool PathExists(const std::string &path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> ClientVariables() {
  std::vector<std::string> names;
  constexpr char kPrefix[] = "SYSLOGNG_CLIENT_";
  for (char **entry = environ; *entry != nullptr; ++entry) {
    // The array's size includes its NUL; taking one off compares the 16 visible characters only.
    if (std::strncmp(*entry, kPrefix, sizeof kPrefix - 1) == 0) {
      const char *equals = std::strchr(*entry, '=');
      names.emplace_back(
          *entry, equals == nullptr ? std::strlen(*entry) : static_cast<size_t>(equals - *entry));
    }
  }
  return names;
}

int RunInChild(const std::function<int()> &body) {
  const pid_t child = ::fork();
  if (child == 0) {
    // _Exit runs no destructors or exit handlers, so the child does not stop a receiver its parent
    // still uses. The mask maps -1 to 255, which keeps results apart from the -1000 of a failed
    // run.
    std::_Exit(body() & 0xff);
  }
  if (child < 0) {
    return -1000;
  }
  int status = 0;
  // A signal handler may interrupt the wait; only other errors give up on the child.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1000;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

bool WaitUntil(const std::function<bool()> &done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // One last look, so a condition met since the previous check still counts.
      return done();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string SupportDir() { return TAVO_TEST_SUPPORT_DIR; }

// The body runs before dir_ is destroyed, so the script still finds its files.
Receiver::~Receiver() { Stop(); }

// Each start picks a new port, so callers read Port() again afterwards.
bool Receiver::Start(Transport transport, const std::string &certDir, const std::string &cert) {
  Stop();
  port_ = FreePort("127.0.0.1", false);
  std::vector<std::string> argv = {SupportDir() + "/receiver.sh", "start", dir_.Path(), "--port",
                                   std::to_string(port_)};
  if (transport == Transport::kTls) {
    argv.insert(argv.end(), {"--transport", "tls", "--certs", certDir, "--cert", cert});
  }
  // Without a free port the script is not run at all.
  return port_ != 0 && RunCommand(argv) == 0;
}

// Also runs when nothing was started, as its callers do not check; the script's result is ignored.
void Receiver::Stop() { RunCommand({SupportDir() + "/receiver.sh", "stop", dir_.Path()}); }

void Receiver::Kill() {
  const std::string pid = ReadFile(dir_.File("pid"));
  // Requires a leading digit: stol throws on text without a number, and a negative pid would
  // signal a process group.
  if (pid.find_first_of("0123456789") == 0) {
    ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
  }
  Stop();
}

// Reads the file anew on each call, so it can be polled; a missing file gives no lines.
std::vector<std::string> Receiver::Messages() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_.File("messages"));
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace tavo::testing
