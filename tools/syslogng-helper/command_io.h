// What a subcommand reads and writes besides its arguments, so that a test
// can run it in process with its own streams and environment.
#ifndef TAVO_SYSLOGNG_HELPER_COMMAND_IO_H
#define TAVO_SYSLOGNG_HELPER_COMMAND_IO_H

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tavo::helper {

struct CommandIo {
  std::ostream &out;
  std::ostream &err;
  // The value of environment variable `name`, or nothing when it is unset.
  std::function<std::optional<std::string>(const std::string &name)> getenv;
};

// A usage error of `command`: "tavo-syslogng: COMMAND: ERROR" on err, and
// kExitUsage.
int UsageError(CommandIo &io, const std::string &command, const std::string &error);

// A failure: `line` alone on err, and kExitFailed.
int Failure(CommandIo &io, const std::string &line);

// The subcommands, each given the arguments after its name.
int PidWaitCommand(const std::vector<std::string> &args, CommandIo &io);
int TestConfigCommand(const std::vector<std::string> &args, CommandIo &io);
int ClientConfigCommand(const std::vector<std::string> &args, CommandIo &io);
// In a build with OpenSSL only (TAVO_HELPER_TLS_VERIFY).
int TlsVerifyCommand(const std::vector<std::string> &args, CommandIo &io);

}  // namespace tavo::helper

#endif  // TAVO_SYSLOGNG_HELPER_COMMAND_IO_H
