#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace tavo::platform {
namespace {

constexpr const char *kNullDevice = "/dev/null";

// Owns a posix_spawn_file_actions_t for the length of one spawn.
class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_) {
      ::posix_spawn_file_actions_destroy(&actions_);
    }
  }
  SpawnFileActions(const SpawnFileActions &) = delete;
  SpawnFileActions &operator=(const SpawnFileActions &) = delete;
  SpawnFileActions(SpawnFileActions &&) = delete;
  SpawnFileActions &operator=(SpawnFileActions &&) = delete;

  // Puts the child's standard input on /dev/null and its standard output and
  // error where `streams` says, then closes every other descriptor, so the
  // child inherits nothing of the caller's even where the caller forgot
  // close-on-exec.
  bool Arrange(ChildStreams streams) {
    return ok_ &&
           ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, kNullDevice, O_RDONLY, 0) ==
               0 &&
           Direct(STDOUT_FILENO, streams.out) && Direct(STDERR_FILENO, streams.err) &&
           ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
  }

  [[nodiscard]] const posix_spawn_file_actions_t *Get() const { return &actions_; }

 private:
  bool Direct(int stream, ChildOutput output) {
    if (output.IsInherited()) {
      return true;
    }
    if (output.IsSilenced()) {
      return ::posix_spawn_file_actions_addopen(&actions_, stream, kNullDevice, O_WRONLY, 0) == 0;
    }
    return ::posix_spawn_file_actions_adddup2(&actions_, output.Descriptor(), stream) == 0;
  }

  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// Owns a posix_spawnattr_t for the length of one spawn.
class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) {
      ::posix_spawnattr_destroy(&attributes_);
    }
  }
  SpawnAttributes(const SpawnAttributes &) = delete;
  SpawnAttributes &operator=(const SpawnAttributes &) = delete;
  SpawnAttributes(SpawnAttributes &&) = delete;
  SpawnAttributes &operator=(SpawnAttributes &&) = delete;

  // The child starts with no signal blocked and every signal at its default
  // action, whatever the calling program set up for itself (e.g. SIGPIPE
  // ignored).
  bool ResetSignals() {
    sigset_t none;
    sigset_t all;
    return ok_ && ::sigemptyset(&none) == 0 && ::sigfillset(&all) == 0 &&
           ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           ::posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
           ::posix_spawnattr_setflags(&attributes_,
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }

  [[nodiscard]] const posix_spawnattr_t *Get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

bool IsRunnable(const std::vector<std::string> &argv) {
  if (argv.empty() || argv.front().empty() || argv.front().front() != '/') {
    return false;
  }
  return std::none_of(argv.begin(), argv.end(), [](const std::string &argument) {
    return argument.find('\0') != std::string::npos;
  });
}

// A descriptor of ChildOutput::To() must lie above the standard three, where
// copying it onto a standard stream cannot clobber another of them.
bool IsUsable(ChildOutput output) {
  return output.IsSilenced() || output.IsInherited() || output.Descriptor() > STDERR_FILENO;
}

}  // namespace

pid_t StartProgram(const std::vector<std::string> &argv, ChildStreams streams) {
  if (!IsRunnable(argv) || !IsUsable(streams.out) || !IsUsable(streams.err)) {
    return kProgramNotRun;
  }
  // posix_spawn takes non-const strings; give it copies it may not modify.
  std::vector<std::string> arguments = argv;
  std::vector<char *> pointers;
  pointers.reserve(arguments.size() + 1);
  for (std::string &argument : arguments) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);

  SpawnFileActions actions;
  SpawnAttributes attributes;
  if (!actions.Arrange(streams) || !attributes.ResetSignals()) {
    return kProgramNotRun;
  }
  pid_t child = -1;
  // glibc reports a failed exec (missing program, not executable) here as
  // posix_spawn's error, having reaped the child itself, so no child is left.
  if (::posix_spawn(&child, pointers.front(), actions.Get(), attributes.Get(), pointers.data(),
                    environ) != 0) {
    return kProgramNotRun;
  }
  return child;
}

int WaitForProgram(pid_t child) {
  // waitpid would take 0 or a negative pid for "any child" of a group.
  if (child <= 0) {
    return kProgramLost;
  }
  int status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child) {
    return kProgramLost;
  }
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return kProgramKilled;
}

int RunProgram(const std::vector<std::string> &argv, ChildStreams streams) {
  const pid_t child = StartProgram(argv, streams);
  if (child < 0) {
    return kProgramNotRun;
  }
  return WaitForProgram(child);
}

}  // namespace tavo::platform
