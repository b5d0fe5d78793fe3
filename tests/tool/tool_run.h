// Runs the tavo-syslog program built with the tests and captures its output.
#ifndef TAVO_TESTS_TOOL_TOOL_RUN_H
#define TAVO_TESTS_TOOL_TOOL_RUN_H

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tavo::testing {

struct ToolResult {
  int status = -1;  // exit status; -1 when it could not run or was killed
  std::string out;
  std::string err;
  // The standard error's lines, without their line feeds.
  std::vector<std::string> ErrLines() const;
};

// Runs the tool with `args` (after the program name), standard input from
// /dev/null, and waits for it.
ToolResult RunTool(const std::vector<std::string> &args);

// As RunTool, with standard output opened on `stdoutPath` (such as /dev/full)
// instead of a file of its own; `out` stays empty.
ToolResult RunToolWritingTo(const std::vector<std::string> &args, const std::string &stdoutPath);

// A syslog-ng receiver of the tests (tests/support/receiver.sh) on
// 127.0.0.1, its files in `dir`.
struct Receiver {
  TempDir dir;
  int port = 0;
};

// Starts a receiver at a free TCP (or, with `udp`, UDP) port with
// receiver.sh's `options`; a start that fails fails the test.
std::unique_ptr<Receiver> StartReceiver(const std::vector<std::string> &options, bool udp);

// Stops `*receiver`, when there is one, and lets it go.
void StopReceiver(std::unique_ptr<Receiver> *receiver);

// True when `text` holds `part`.
bool Holds(const std::string &text, const std::string &part);

}  // namespace tavo::testing

#endif  // TAVO_TESTS_TOOL_TOOL_RUN_H
