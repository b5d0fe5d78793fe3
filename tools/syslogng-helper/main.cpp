// tavo-syslogng: the checks, configuration text and waits that the package's
// shell scripts need, in one program, so that each rule has one home.
//
// Usage: tavo-syslogng COMMAND [--option VALUE]...
//   test-config --input-socket PATH
//       prints the connection test daemon's configuration for the settings in
//       SYSLOGNG_CLIENT_IP, _PORT, _TRANS_MODE, _SSL, _CA_FILE_PATH, _FORMAT
//       and _IPTYPE (unset is empty)
//   client-config --settings FILE (--log-socket PATH | --log-source journal)
//                 --buffer-dir DIR --buffer-mib MIB [--internal-log PATH]
//       prints the client job's configuration for the settings file FILE,
//       taking the local messages from the socket PATH or from the journal,
//       with a disk buffer of MIB MiB in DIR (and syslog-ng's own messages
//       about the destination into PATH.0 and PATH.1)
//   tls-verify --server S --port N --ca-file F [--timeout-ms MS]
//       exits 0 when a handshake with the server verifies its certificate
//       against F and its name or address against S, within MS (default 5000);
//       only in a build with OpenSSL
//   pid-wait --pid N --timeout-ms MS
//       exits 0 once process N has ended, 1 when it still runs after MS
//       milliseconds or cannot be watched
// Every command exits 0 on success, 1 on failure with one line on stderr (for
// a refused setting, the refusal: "port: must be a decimal number from 1 to
// 65535"), and 2 on a usage error.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "command_io.h"

namespace tavo::helper {
namespace {

struct Command {
  const char *name;
  int (*run)(const std::vector<std::string> &args, CommandIo &io);
};

constexpr Command kCommands[] = {
    {"test-config", TestConfigCommand},
    {"client-config", ClientConfigCommand},
#ifdef TAVO_HELPER_TLS_VERIFY
    {"tls-verify", TlsVerifyCommand},
#endif
    {"pid-wait", PidWaitCommand},
};

std::optional<std::string> Getenv(const std::string &name) {
  const char *value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): one thread
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace
}  // namespace tavo::helper

int main(int argc, char **argv) {
  using tavo::helper::kCommands;
  tavo::helper::CommandIo io{std::cout, std::cerr, tavo::helper::Getenv};
  if (argc < 2) {
    std::cerr << "tavo-syslogng: usage: tavo-syslogng COMMAND [--option VALUE]...\n";
    return tavo::helper::kExitUsage;
  }
  const std::string name = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const tavo::helper::Command &command : kCommands) {
    if (name == command.name) {
      return command.run(args, io);
    }
  }
  std::cerr << "tavo-syslogng: '" << name << "' is not a command\n";
  return tavo::helper::kExitUsage;
}
