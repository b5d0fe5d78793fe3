// The tool's commands. Each returns the tool's exit status and writes its
// result to standard output, its complaints to standard error.
#ifndef TAVO_TOOL_COMMANDS_H
#define TAVO_TOOL_COMMANDS_H

#include "options.h"

namespace tavo::tool {

int RunShow(const Invocation &invocation);
int RunSet(const Invocation &invocation);
int RunTest(const Invocation &invocation);
int RunApply(const Invocation &invocation);
int RunService(const Invocation &invocation);
int RunExplain(const Invocation &invocation);

// Runs the command of `invocation` (help included).
int RunCommand(const Invocation &invocation);

// Flushes standard output and returns the exit status: `status`, or
// kExitFailed with one line on standard error when what the command printed
// could not be written (a full disk, a closed pipe, /dev/full).
int FinishOutput(int status);

}  // namespace tavo::tool

#endif  // TAVO_TOOL_COMMANDS_H
