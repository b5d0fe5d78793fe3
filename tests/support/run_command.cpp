#include "support/run_command.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

namespace tavo::testing {

int RunCommand(const std::vector<std::string> &argv) {
  std::vector<std::string> arguments = argv;
  std::vector<char *> pointers;
  for (std::string &argument : arguments) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);
  pid_t child = -1;
  if (argv.empty() ||
      ::posix_spawn(&child, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) {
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

}  // namespace tavo::testing
