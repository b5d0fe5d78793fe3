// Running other programs: directly, with an argv array, never through a shell.
#ifndef TAVO_PLATFORM_PROCESS_H
#define TAVO_PLATFORM_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavo::platform {

// Results of RunProgram and WaitForProgram other than an exit status.
inline constexpr int kProgramNotRun = -1;  // bad argv, or spawning/exec failed
inline constexpr int kProgramKilled = -2;  // the child ended by a signal
inline constexpr int kProgramLost = -3;    // waiting for the child failed

// Where a child's standard output or standard error goes.
class ChildOutput {
 public:
  // /dev/null.
  static constexpr ChildOutput Silenced() { return ChildOutput(kSilencedFd); }
  // The caller's own descriptor of the same number.
  static constexpr ChildOutput Inherited() { return ChildOutput(kInheritedFd); }
  // A copy of the caller's descriptor `fd`, which must be above standard error
  // (e.g. a pipe's write end); the caller keeps and closes its own `fd`.
  static constexpr ChildOutput To(int fd) { return ChildOutput(fd); }

  [[nodiscard]] constexpr bool IsSilenced() const { return fd_ == kSilencedFd; }
  [[nodiscard]] constexpr bool IsInherited() const { return fd_ == kInheritedFd; }
  // The descriptor of To(), negative otherwise.
  [[nodiscard]] constexpr int Descriptor() const { return fd_; }

 private:
  static constexpr int kSilencedFd = -1;
  static constexpr int kInheritedFd = -2;
  constexpr explicit ChildOutput(int fd) : fd_(fd) {}
  int fd_;
};

// The child's standard streams. Standard input is always /dev/null.
struct ChildStreams {
  ChildOutput out = ChildOutput::Silenced();
  ChildOutput err = ChildOutput::Silenced();
};

// Starts the program `argv[0]`, which must be an absolute path (no PATH
// search), with arguments `argv`, the caller's environment as it is now,
// standard input on /dev/null, standard output and error as `streams` says,
// no other descriptor of the caller's, every signal at its default action and
// none blocked. Returns the child's pid, which the caller must reap (e.g. with
// WaitForProgram), or kProgramNotRun, in which case no child exists.
pid_t StartProgram(const std::vector<std::string> &argv, ChildStreams streams);

// Waits for the child `child` to end (EINTR retried). Returns its exit status
// (0..255), kProgramKilled when a signal ended it, or kProgramLost when
// waiting failed (e.g. it is not a child of this process).
int WaitForProgram(pid_t child);

// StartProgram followed by WaitForProgram: runs the program to its end with
// standard input on /dev/null and standard output and error as `streams` says
// (by default all three on /dev/null). Returns its exit status (0..255) when
// it exited, or one of the negative results above.
int RunProgram(const std::vector<std::string> &argv, ChildStreams streams = {});

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_PROCESS_H
