// The destination's settings as the scripts receive them: texts, unchecked.
#ifndef TAVO_SYSLOGNG_DESTINATION_SETTINGS_H
#define TAVO_SYSLOGNG_DESTINATION_SETTINGS_H

#include <optional>
#include <string>

namespace tavo::syslogng {

// One value each, spelled as the test script's environment or the job's
// settings give it: the port as decimal text ("514", "00514"), the transport
// "tcp" or "udp", TLS "1" or "0", the format "bsd" or "ietf" and the IP type
// "4" or "6". Nothing here is checked; CheckSettings says whether it may be
// written into a configuration.
struct DestinationSettings {
  std::string server;
  std::string port;
  std::string transport;
  std::string tls;
  std::string caFile;
  std::string format;
  std::string ipType;
};

// What a check says about a value: nothing when it is good, else the one line
// that names the setting and what is wrong, e.g. "port: must be a decimal
// number from 1 to 65535".
using Refusal = std::optional<std::string>;

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_DESTINATION_SETTINGS_H
