// The tool's command line: which command, which settings file, and the
// settings the options put on top of the file's.
#ifndef TAVO_TOOL_OPTIONS_H
#define TAVO_TOOL_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

namespace tavo::tool {

// Exit statuses of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

enum class Command { kHelp, kShow, kSet, kTest, kExplain, kApply, kService, kStatus };

enum class ServiceAction { kStart, kStop, kRestart };

// Settings given on the command line; an unset member leaves the record's
// value alone. The codes are the record's: transMode 0 TCP, 1 UDP; ssl 0 off,
// 1 on; format 0 BSD, 1 IETF.
struct Overrides {
  std::optional<std::string> server;
  std::optional<int> port;
  std::optional<int> transMode;
  std::optional<int> ssl;
  std::optional<std::string> ca;
  std::optional<int> format;
  std::optional<std::string> facilities;  // comma text, every name checked
  std::optional<std::string> severities;  // comma text, every name checked
};

struct Invocation {
  Command command = Command::kHelp;
  std::optional<std::string> file;
  Overrides overrides;
  ServiceAction service = ServiceAction::kStart;
};

// Parses the arguments after the program name. Returns kExitOk with
// `invocation` filled in, or kExitUsage with `error` naming the problem in
// one line (without the program name), e.g.
//   {"set", "f", "--port", "abc"} -> "--port: 'abc' is not a port number (1-65535)"
//   {"frob"}                      -> "'frob' is not a command (try --help)"
// Options take their value as the next argument or after '=' (--port=514);
// "--" ends the options. --help or -h as an option, or help as the command,
// asks for the usage.
int ParseArguments(const std::vector<std::string> &args, Invocation *invocation,
                   std::string *error);

}  // namespace tavo::tool

#endif  // TAVO_TOOL_OPTIONS_H
