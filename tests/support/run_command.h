// Runs a helper program of the tests (a script, syslog-ng) from an argv
// array, without a shell, and waits for it.
#ifndef TAVO_TESTS_RUN_COMMAND_H
#define TAVO_TESTS_RUN_COMMAND_H

#include <string>
#include <vector>

namespace tavo::testing {

// The exit status of `argv`, with the test's own standard output and error;
// -1 when it could not run or was killed.
int RunCommand(const std::vector<std::string> &argv);

// The same with standard input from /dev/null, standard output into the file
// `output` and standard error into the file `errors` (each created or
// truncated, mode 0600; an empty path keeps the test's own).
int RunCommandWithOutput(const std::vector<std::string> &argv, const std::string &output,
                         const std::string &errors = "");

}  // namespace tavo::testing

#endif  // TAVO_TESTS_RUN_COMMAND_H
