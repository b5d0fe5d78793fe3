// The classifier of syslog-ng's messages about a destination, by the texts
// that syslog-ng 3.38 writes.
#include "syslogng/internal_log.h"

#include <array>

namespace tavo::syslogng {
namespace {

bool Has(std::string_view line, std::string_view text) {
  return line.find(text) != std::string_view::npos;
}

struct Pattern {
  std::string_view text;
  DestinationError error;
};

// The first pattern that the line holds decides; the specific reasons come
// before the generic failures that accompany them.
constexpr std::array<Pattern, 13> kPatterns = {{
    {"Certificate subject does not match configured hostname", DestinationError::kNameMismatch},
    {"Certificate validation failed", DestinationError::kUntrusted},
    {"alert certificate required", DestinationError::kClientCertificateRequired},
    {"peer did not return a certificate", DestinationError::kClientCertificateRequired},
    {"Connection refused", DestinationError::kRefused},
    {"Connection timed out", DestinationError::kTimedOut},
    {"Syslog connection broken", DestinationError::kBroken},
    {"EOF occurred while", DestinationError::kBroken},
    {"POLLERR occurred while", DestinationError::kBroken},
    {"POLLHUP occurred while", DestinationError::kBroken},
    {"I/O error occurred while writing", DestinationError::kBroken},
    {"Syslog connection failed", DestinationError::kOther},
    {"SSL error while", DestinationError::kOther},
}};

}  // namespace

DestinationError ClassifyInternalMessage(std::string_view line) {
  for (const Pattern &pattern : kPatterns) {
    if (Has(line, pattern.text)) {
      return pattern.error;
    }
  }
  return DestinationError::kNone;
}

const char *DestinationErrorText(DestinationError error) {
  switch (error) {
    case DestinationError::kNone:
      return "";
    case DestinationError::kRefused:
      return "connection refused";
    case DestinationError::kTimedOut:
      return "connection timed out";
    case DestinationError::kUntrusted:
      return "certificate not trusted";
    case DestinationError::kNameMismatch:
      return "certificate name mismatch";
    case DestinationError::kClientCertificateRequired:
      return "client certificate required";
    case DestinationError::kBroken:
      return "connection broken";
    case DestinationError::kOther:
      return "connection failed";
  }
  return "connection failed";
}

bool IsConnectionEstablished(std::string_view line) {
  return Has(line, "Syslog connection established");
}

bool IsStartUp(std::string_view line) { return Has(line, "syslog-ng starting up"); }

}  // namespace tavo::syslogng
