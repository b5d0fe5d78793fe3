/*
 * Spawns a program with its standard streams redirected to files, and drives a receiver through a
 * shell script. A run opens its files in the child, waits for the child to end and only then reads
 * the files back, so output of any size cannot block the child as a full pipe would. The files sit
 * in a temporary directory that lives as long as the call, so results are returned as strings. The
 * receiver's directory and port are kept together, because stopping needs the same directory that
 * starting used.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <sstream>

#include <gtest/gtest.h>

#include "support/free_port.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace tavo::testing {
namespace {

// posix_spawn's file actions, released on every path.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    // Only actions that were initialised may be destroyed; after a failed init, Open also refuses,
    // so Get is not reached by a spawn.
    if (ok_) {
      ::posix_spawn_file_actions_destroy(&actions_);
    }
  }
  FileActions(const FileActions &) = delete;
  FileActions &operator=(const FileActions &) = delete;

  bool Open(int fd, const std::string &path, int flags) {
    return ok_ && ::posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0600) == 0;
  }
  const posix_spawn_file_actions_t *Get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

}  // namespace

std::vector<std::string> ToolResult::ErrLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  std::string line;
  // A final line feed adds no empty line: "a\n" gives one line, "a\n\n" gives "a" and "".
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

ToolResult RunTool(const std::vector<std::string> &args) { return RunToolWritingTo(args, ""); }

ToolResult RunToolWritingTo(const std::vector<std::string> &args, const std::string &stdoutPath) {
  TempDir output;
  const std::string outPath = stdoutPath.empty() ? output.File("out") : stdoutPath;
  const std::string errPath = output.File("err");
  std::vector<std::string> argv = {TAVO_SYSLOG_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> pointers;
  for (std::string &argument : argv) {
    // These point into argv's strings, so argv must not change until the spawn is done.
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);

  ToolResult result;
  FileActions actions;
  const int write = O_WRONLY | O_CREAT | O_TRUNC;  // kept open across exec
  pid_t child = -1;
  if (!actions.Open(0, "/dev/null", O_RDONLY) || !actions.Open(1, outPath, write) ||
      !actions.Open(2, errPath, write) ||
      ::posix_spawn(&child, pointers[0], actions.Get(), nullptr, pointers.data(), environ) != 0) {
    // The status is still -1 here and both texts are empty.
    return result;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return result;
    }
  }
  // An exit with 3 gives 3; a child ended by a signal has no exit code and gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = stdoutPath.empty() ? ReadFile(outPath) : std::string();
  result.err = ReadFile(errPath);
  return result;
}

bool Holds(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

std::unique_ptr<Receiver> StartReceiver(const std::vector<std::string> &options, bool udp) {
  const std::string script = std::string(TAVO_TEST_SUPPORT_DIR) + "/receiver.sh";
  auto receiver = std::make_unique<Receiver>();
  receiver->port = FreePort("127.0.0.1", udp);
  std::vector<std::string> argv = {script, "start", receiver->dir.Path(), "--port",
                                   std::to_string(receiver->port)};
  argv.insert(argv.end(), options.begin(), options.end());
  // An expectation does not return, so the caller gets a non-null receiver even after a failed
  // start.
  EXPECT_EQ(RunCommand(argv), 0) << "receiver did not start";
  return receiver;
}

void StopReceiver(std::unique_ptr<Receiver> *receiver) {
  if (*receiver) {
    RunCommand(
        {std::string(TAVO_TEST_SUPPORT_DIR) + "/receiver.sh", "stop", (*receiver)->dir.Path()});
    // Comes after the stop command, which still needs the path held by the receiver.
    receiver->reset();
  }
}

}  // namespace tavo::testing
