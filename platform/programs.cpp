// The program calls: QUILCExecl runs a program to its end, QUILCPopen starts one
// and returns a stream of its standard output, QUILCPclose closes that stream
// and reaps the program. All of them run the program directly from an argv
// array (see process.h), never through a shell.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "process.h"
#include "tavo_platform.h"
#include "unique_fd.h"

namespace tavo::platform {
namespace {

// The next text of `args`. The analyzer of this clang-tidy loses the caller's
// va_start on some compile lines and calls even a plain va_arg loop
// uninitialized, hence the suppression.
const char *NextArgument(va_list *args) {
  return va_arg(*args, const char *);  // NOLINT(clang-analyzer-valist.Uninitialized)
}

// The program's argv: `path`, then the texts of `args` up to a null pointer.
// Nothing when `path` is null or memory runs out.
std::optional<std::vector<std::string>> CollectArguments(const char *path, va_list *args) noexcept {
  if (path == nullptr) {
    return std::nullopt;
  }
  try {
    std::vector<std::string> argv{path};
    for (const char *argument = NextArgument(args); argument != nullptr;
         argument = NextArgument(args)) {
      argv.emplace_back(argument);
    }
    return argv;
  } catch (...) {
    return std::nullopt;
  }
}

int RunToEnd(const std::vector<std::string> &argv) {
  try {
    return RunProgram(argv, {ChildOutput::Inherited(), ChildOutput::Inherited()}) == 0 ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

// Which child writes each open stream of QUILCPopen, so that QUILCPclose can
// reap it. Safe to use from several threads.
class StreamRegistry {
 public:
  // Records that `child` writes `stream`. False when memory runs out, in which
  // case nothing is recorded.
  bool Add(const FILE *stream, pid_t child) noexcept {
    try {
      const std::lock_guard<std::mutex> lock(mutex_);
      return children_.emplace(stream, child).second;
    } catch (...) {
      return false;
    }
  }

  // The child of `stream`, which is forgotten; nothing when `stream` is not
  // recorded.
  std::optional<pid_t> Take(const FILE *stream) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = children_.find(stream);
    if (found == children_.end()) {
      return std::nullopt;
    }
    const pid_t child = found->second;
    children_.erase(found);
    return child;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const FILE *, pid_t> children_;
};

StreamRegistry &Streams() {
  static StreamRegistry registry;
  return registry;
}

// A started child that is killed and reaped when the owner goes away, unless
// it was released: no failure after the start leaves a child behind.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t child) : child_(child) {}
  ~ChildGuard() {
    if (child_ > 0) {
      static_cast<void>(::kill(child_, SIGKILL));
      static_cast<void>(WaitForProgram(child_));
    }
  }
  ChildGuard(const ChildGuard &) = delete;
  ChildGuard &operator=(const ChildGuard &) = delete;
  ChildGuard(ChildGuard &&) = delete;
  ChildGuard &operator=(ChildGuard &&) = delete;

  [[nodiscard]] bool Running() const { return child_ > 0; }
  [[nodiscard]] pid_t Get() const { return child_; }
  void Release() { child_ = -1; }

 private:
  pid_t child_;
};

struct StreamCloser {
  void operator()(FILE *stream) const { static_cast<void>(std::fclose(stream)); }
};
using StreamPtr = std::unique_ptr<FILE, StreamCloser>;

// A close-on-exec pipe whose write end lies above the standard three, where
// the child's copy of it can go onto its standard output. False when either
// cannot be made, in which case both ends are left closed.
bool MakePipe(UniqueFd *readEnd, UniqueFd *writeEnd) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return false;
  }
  readEnd->Reset(ends[0]);
  writeEnd->Reset(ends[1]);
  if (writeEnd->Get() > STDERR_FILENO) {
    return true;
  }
  // The caller runs with a standard stream closed, and the pipe took its number.
  const int moved = ::fcntl(writeEnd->Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) {
    readEnd->Reset();
    writeEnd->Reset();
    return false;
  }
  writeEnd->Reset(moved);
  return true;
}

// Starts the program with its standard output on a pipe and returns the
// reading stream of that pipe, registered with its child. On failure returns
// null and leaves no descriptor and no child behind.
FILE *OpenProgramStream(const std::vector<std::string> &argv) {
  UniqueFd readEnd;
  UniqueFd writeEnd;
  if (!MakePipe(&readEnd, &writeEnd)) {
    return nullptr;
  }
  ChildGuard child(StartProgram(argv, {ChildOutput::To(writeEnd.Get()), ChildOutput::Silenced()}));
  // Only the child may hold the write end, so that the reader sees end of
  // file when the child is done.
  writeEnd.Reset();
  if (!child.Running()) {
    return nullptr;
  }
  // Declared after the guard, so on failure the pipe is closed before the
  // child is killed and reaped.
  StreamPtr stream(::fdopen(readEnd.Get(), "r"));
  if (!stream) {
    return nullptr;
  }
  static_cast<void>(readEnd.Release());  // the stream owns it now
  if (!Streams().Add(stream.get(), child.Get())) {
    return nullptr;
  }
  child.Release();
  return stream.release();
}

FILE *OpenProgramStreamNoThrow(const std::vector<std::string> &argv) {
  try {
    return OpenProgramStream(argv);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace
}  // namespace tavo::platform

// The interface fixes these calls as C variadic functions.
// `flags` is the caller's tag for the run; it changes nothing.
int QUILCExecl(const char *path, int flags, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list args;
  va_start(args, flags);
  const std::optional<std::vector<std::string>> argv =
      tavo::platform::CollectArguments(path, &args);
  va_end(args);
  if (!argv) {
    return -1;
  }
  return tavo::platform::RunToEnd(*argv);
}

FILE *QUILCPopen(const char *path, const char *mode, ...) {  // NOLINT(cert-dcl50-cpp)
  if (mode == nullptr || std::strcmp(mode, "r") != 0) {
    return nullptr;
  }
  va_list args;
  va_start(args, mode);
  const std::optional<std::vector<std::string>> argv =
      tavo::platform::CollectArguments(path, &args);
  va_end(args);
  if (!argv) {
    return nullptr;
  }
  return tavo::platform::OpenProgramStreamNoThrow(*argv);
}

// A stream that QUILCPopen did not return is left open and untouched: it
// belongs to whoever opened it.
int QUILCPclose(FILE *stream) {
  if (stream == nullptr) {
    return -1;
  }
  const std::optional<pid_t> child = tavo::platform::Streams().Take(stream);
  if (!child) {
    return -1;
  }
  // Closing the read end first means a child still writing gets SIGPIPE (or
  // EPIPE) instead of blocking on a full pipe, so the wait cannot hang on it.
  static_cast<void>(std::fclose(stream));
  const int status = tavo::platform::WaitForProgram(*child);
  return status >= 0 ? status : -1;
}
