#include "syslogng/settings_file_check.h"

#include <climits>
#include <string>

#include "syslogng/escaped_text.h"
#include "syslogng/settings_file_open.h"
#include "tavo_platform.h"

namespace tavo::syslogng {
namespace {

// The buffer and size that SettingLoad gives the reader.
constexpr std::size_t kValueBuffer = 4096;

// The raw text of one key as the reader gives it; false when the reader
// reports the key absent (which includes a line it cannot parse and a value
// too long for the buffer).
bool RawValue(const std::string &platformPath, const char *key, std::string *value) {
  char buffer[kValueBuffer];
  buffer[0] = '\0';
  buffer[kValueBuffer - 1] = '\0';
  if (QUILCFileGetKeyValue(platformPath.c_str(), key, buffer, kValueBuffer - 1, 0) <= 0) {
    return false;
  }
  *value = buffer;
  return true;
}

bool PortReadsExactly(const std::string &text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  long long value = 0;
  for (const char digit : text) {
    value = value * 10 + (digit - '0');
    if (value > INT_MAX) {
      return false;
    }
  }
  return true;
}

std::string Inexact(const char *key, const std::string &value, const char *rule,
                    const char *loadsAs) {
  return std::string(key) + ": \"" + EscapedText(value) + "\" cannot be read exactly: " + rule +
         " (it would load as " + loadsAs + ")";
}

}  // namespace

Refusal CheckSettingsFile(const std::string &path, int *readError) {
  if (readError != nullptr) {
    *readError = 0;
  }
  SettingsFileForReading file;
  SettingsFileProblem problem;
  if (!file.Open(path, &problem)) {
    if (readError != nullptr) {
      *readError = problem.error;
    }
    return problem.reason;
  }
  // The coded keys in the load's order; the texts of server_addr,
  // server_ca_path and the filters are taken as they are.
  const std::string &at = file.PlatformPath();
  std::string value;
  if (RawValue(at, "server_port", &value) && !PortReadsExactly(value)) {
    return Inexact("server_port", value, "must be decimal digits only, at most 2147483647",
                   "the number strtol reads from it");
  }
  if (RawValue(at, "server_trans", &value) && value != "tcp" && value != "udp") {
    return Inexact("server_trans", value, "must be tcp or udp", "tcp");
  }
  if (RawValue(at, "server_ssl", &value) && value != "0" && value != "1") {
    return Inexact("server_ssl", value, "must be 0 or 1", "0, TLS off");
  }
  if (RawValue(at, "server_format", &value) && value != "bsd" && value != "ietf") {
    return Inexact("server_format", value, "must be bsd or ietf", "bsd");
  }
  return std::nullopt;
}

}  // namespace tavo::syslogng
