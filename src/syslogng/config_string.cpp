// The quoting of outside text in the configuration.
#include "syslogng/config_string.h"

#include <utility>

#include "syslogng/settings_check.h"

namespace tavo::syslogng {

// Checks the whole text for control bytes first, then copies it byte by byte into a local string,
// putting the escape before each special byte; std::nullopt reports success, and empty text gives
// "".
Refusal ConfigString(const std::string &text, std::string *quoted) {
  if (HasControlByte(text)) {
    return "a control character cannot be written into the configuration";
  }
  std::string result;
  result.reserve(text.size() + 2);
  result += '"';
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      result += '\\';
    } else if (c == '`') {
      result += '`';
    }
    result += c;
  }
  result += '"';
  *quoted = std::move(result);
  return std::nullopt;
}

}  // namespace tavo::syslogng
