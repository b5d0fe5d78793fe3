/*
 * Runs a program to its end and gives its exit status, or -1 when it could not be started, waited
 * for, or was ended by a signal. Both public functions go through one helper; redirections are
 * opened in the child, so the caller's own streams stay as they are.
 */
#include "support/run_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

namespace tavo::testing {
namespace {

// Spawns `argv` with `actions` (or none) and waits for it.
int SpawnAndWait(const std::vector<std::string> &argv, const posix_spawn_file_actions_t *actions) {
  // posix_spawn takes non-const pointers, so they point into this copy, which has to outlive the
  // call.
  std::vector<std::string> arguments = argv;
  std::vector<char *> pointers;
  for (std::string &argument : arguments) {
    pointers.push_back(argument.data());
  }
  // Ends the argument array, and gives pointers a first element even when argv is empty.
  pointers.push_back(nullptr);
  pid_t child = -1;
  if (argv.empty() ||
      ::posix_spawn(&child, pointers[0], actions, nullptr, pointers.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunCommand(const std::vector<std::string> &argv) { return SpawnAndWait(argv, nullptr); }

int RunCommandWithOutput(const std::vector<std::string> &argv, const std::string &output,
                         const std::string &errors) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads its input gets an end of file at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  if (!errors.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  const int status = SpawnAndWait(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

}  // namespace tavo::testing
