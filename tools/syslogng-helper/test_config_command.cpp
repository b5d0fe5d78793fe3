// test-config --input-socket PATH [--internal-log PATH]
//
// Prints the whole configuration of the connection test's daemon for the
// settings in the environment (SYSLOGNG_CLIENT_IP, _PORT, _TRANS_MODE, _SSL,
// _CA_FILE_PATH, _FORMAT, _IPTYPE; an unset one is empty). A refused setting
// prints nothing on stdout and its refusal alone on stderr. With
// --internal-log the daemon also writes its own messages into that file
// (syslogng/internal_log.h says what they tell).
#include "arguments.h"
#include "command_io.h"
#include "syslogng/config_text.h"
#include "syslogng/destination_settings.h"

namespace tavo::helper {

int TestConfigCommand(const std::vector<std::string> &args, CommandIo &io) {
  Options options;
  std::string error;
  if (!options.Parse(args, {"input-socket", "internal-log"}, &error)) {
    return UsageError(io, "test-config", error);
  }
  const std::optional<std::string> socket = options.Get("input-socket");
  if (!socket || socket->empty()) {
    return UsageError(io, "test-config", "--input-socket PATH is needed");
  }
  const auto variable = [&io](const char *name) { return io.getenv(name).value_or(""); };
  const syslogng::DestinationSettings settings{
      variable("SYSLOGNG_CLIENT_IP"),           variable("SYSLOGNG_CLIENT_PORT"),
      variable("SYSLOGNG_CLIENT_TRANS_MODE"),   variable("SYSLOGNG_CLIENT_SSL"),
      variable("SYSLOGNG_CLIENT_CA_FILE_PATH"), variable("SYSLOGNG_CLIENT_FORMAT"),
      variable("SYSLOGNG_CLIENT_IPTYPE")};
  std::string text;
  if (const syslogng::Refusal refused = syslogng::TestDaemonConfig(
          settings, *socket, options.Get("internal-log").value_or(""), &text)) {
    return Failure(io, *refused);
  }
  io.out << text << std::flush;
  if (!io.out) {
    return Failure(io, "tavo-syslogng: test-config: cannot write the configuration");
  }
  return kExitOk;
}

}  // namespace tavo::helper
