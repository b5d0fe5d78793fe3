// The daemon's own account, line by line.
#include "syslogng/internal_log.h"

#include <string>

namespace tavo::syslogng {

// The result is a view into the caller's line and is valid only as long as that text. "1798094856
// notice Syslog connection broken; fd='14'" loses "1798094856 " in the first round and "notice "
// in the second. Each round ends at a single blank, so two blanks in a row count as an empty field
// between them.
std::string_view AccountMessage(std::string_view line) {
  if (const std::size_t end = line.find('\n'); end != std::string_view::npos) {
    line = line.substr(0, end);
  }
  for (int field = 0; field < 2; ++field) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) {
      return {};
    }
    line.remove_prefix(blank + 1);
  }
  return line;
}

namespace {

// The event of a message: its text before the first ';'.
std::string_view EventOf(std::string_view message) { return message.substr(0, message.find(';')); }

// The value of `key` in a message ("key='value'"), or nothing. The value ends
// at the next "', " or at the end of the message, so a quote inside a value
// does not end it early.
std::string_view ValueOf(std::string_view message, std::string_view key) {
  // The separator in front is part of the search so that "error" does not match inside
  // "tls_error='...'". The first pair follows the event's semicolon, later pairs follow a comma,
  // hence two markers.
  const std::string marker = "; " + std::string(key) + "='";
  const std::string later = ", " + std::string(key) + "='";
  std::size_t start = message.find(marker);
  std::size_t skip = marker.size();
  if (start == std::string_view::npos) {
    start = message.find(later);
    skip = later.size();
  }
  if (start == std::string_view::npos) {
    return {};
  }
  std::string_view value = message.substr(start + skip);
  const std::size_t end = value.find("', ");
  if (end != std::string_view::npos) {
    return value.substr(0, end);
  }
  // The last pair has no comma behind it, so its closing quote is still there. A value without a
  // closing quote is taken as it stands.
  if (!value.empty() && value.back() == '\'') {
    value.remove_suffix(1);
  }
  return value;
}

bool Holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A TLS library error text, as the daemon passes it on.
DestinationError TlsErrorOf(std::string_view error) {
  // An empty text, which is what a message without tls_error yields, matches none of these and
  // ends as kOther.
  if (Holds(error, "certificate required") || Holds(error, "peer did not return a certificate")) {
    return DestinationError::kClientCertificateRequired;
  }
  if (Holds(error, "certificate verify failed")) {
    return DestinationError::kUntrusted;
  }
  return DestinationError::kOther;
}

}  // namespace

DestinationError ClassifyInternalMessage(std::string_view message) {
  // A line feed left on would make an event without a semicolon compare unequal, and would hide
  // the closing quote of a last value from ValueOf.
  if (const std::size_t end = message.find('\n'); end != std::string_view::npos) {
    message = message.substr(0, end);
  }
  const std::string_view event = EventOf(message);
  // Events are compared whole, while error texts are only searched, since the system's text
  // carries more, such as the number in "Connection refused (111)".
  if (event == "Syslog connection failed") {
    const std::string_view error = ValueOf(message, "error");
    if (Holds(error, "Connection refused")) {
      return DestinationError::kRefused;
    }
    if (Holds(error, "timed out")) {
      return DestinationError::kTimedOut;
    }
    // Also the answer when the message has no error value: the connection failed, whatever the
    // cause.
    return DestinationError::kOther;
  }
  if (event == "Certificate validation failed") {
    return DestinationError::kUntrusted;
  }
  if (event == "Certificate subject does not match configured hostname") {
    return DestinationError::kNameMismatch;
  }
  if (event == "SSL error while writing stream" || event == "SSL error while reading stream" ||
      event == "SSL error while shutting down stream") {
    return TlsErrorOf(ValueOf(message, "tls_error"));
  }
  if (event == "Syslog connection broken" || event == "EOF occurred while idle" ||
      event == "EOF occurred while reading" || event == "I/O error occurred while writing" ||
      event == "I/O error occurred while reading" || event == "POLLERR occurred while idle" ||
      event == "POLLHUP occurred while idle") {
    return DestinationError::kBroken;
  }
  // Unknown events end here too, so kNone does not show that a connection works;
  // IsConnectionEstablished and ShowsVerifiedServer answer for that.
  return DestinationError::kNone;
}

// The texts are string literals, so the caller may keep the pointer and must not free it. kOther
// leaves the switch and shares the last return with any value outside the enumeration.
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
      break;
  }
  return "connection failed";
}

// Expects the message without its line feed, as AccountMessage returns it; here only a semicolon
// ends the event.
bool ShowsVerifiedServer(std::string_view message) {
  return EventOf(message) == "Certificate subject matches configured hostname";
}

bool IsConnectionEstablished(std::string_view message) {
  return EventOf(message) == "Syslog connection established";
}

bool IsStartUp(std::string_view message) { return EventOf(message) == "syslog-ng starting up"; }

}  // namespace tavo::syslogng
