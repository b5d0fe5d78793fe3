// Running other programs: directly, with an argv array, never through a shell.
#ifndef TAVO_PLATFORM_PROCESS_H
#define TAVO_PLATFORM_PROCESS_H

#include <string>
#include <vector>

namespace tavo::platform {

// Results of RunProgram other than an exit status.
inline constexpr int kProgramNotRun = -1;  // bad argv, or spawning/exec failed
inline constexpr int kProgramKilled = -2;  // the child ended by a signal
inline constexpr int kProgramLost = -3;    // waiting for the child failed

// Runs the program `argv[0]`, which must be an absolute path (no PATH search),
// with arguments `argv`, the caller's environment, stdin, stdout and stderr on
// /dev/null and no other descriptor of the caller's; waits for it to end. Returns its exit status
// (0..255) when it exited, or one of the negative results above.
int RunProgram(const std::vector<std::string> &argv);

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_PROCESS_H
