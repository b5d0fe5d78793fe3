// The server's kind. The address literals are whatever the C library's
// inet_pton takes, so that the literal we write is the one syslog-ng and the
// resolver read; the host name grammar is ours, and it leaves out every name
// that inet_aton (which getaddrinfo tries first) would read as an address.
#include "syslogng/server_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace tavo::syslogng {
namespace {

constexpr std::size_t kMaxNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

using AddressBytes = std::array<unsigned char, sizeof(in6_addr)>;

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsLabel(const std::string &label) {
  if (label.empty() || label.size() > kMaxLabelLength || label.front() == '-' ||
      label.back() == '-') {
    return false;
  }
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return IsAsciiLetterOrDigit(c) || c == '-'; });
}

// The number forms of inet_aton's parts; octal ("0177") is decimal digits.
bool IsNumber(const std::string &label) {
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    return label.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
  }
  return !label.empty() && label.find_first_not_of("0123456789") == std::string::npos;
}

// inet_pton on a text that must hold no NUL byte: a C string would end there
// and let a longer text pass for its head.
bool Parses(int family, const std::string &text, AddressBytes *bytes) {
  return text.find('\0') == std::string::npos &&
         ::inet_pton(family, text.c_str(), bytes->data()) == 1;
}

bool AllZero(const AddressBytes &bytes, std::size_t from, std::size_t to) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(to),
                     [](unsigned char byte) { return byte == 0; });
}

}  // namespace

bool IsIpv4Literal(const std::string &text) {
  AddressBytes bytes{};
  return Parses(AF_INET, text, &bytes);
}

bool IsIpv6Literal(const std::string &text) {
  AddressBytes bytes{};
  return Parses(AF_INET6, text, &bytes);
}

bool HasNumericLastLabel(const std::string &text) {
  const std::size_t dot = text.rfind('.');
  return IsNumber(dot == std::string::npos ? text : text.substr(dot + 1));
}

bool IsHostName(const std::string &text) {
  if (text.empty() || text.size() > kMaxNameLength) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (!IsLabel(text.substr(start, dot == std::string::npos ? dot : dot - start))) {
      return false;
    }
    if (dot == std::string::npos) {
      break;
    }
    start = dot + 1;
  }
  return !HasNumericLastLabel(text);
}

bool IsUnspecifiedAddress(const std::string &text) {
  AddressBytes bytes{};
  if (Parses(AF_INET, text, &bytes)) {
    return AllZero(bytes, 0, 4);
  }
  if (!Parses(AF_INET6, text, &bytes)) {
    return false;
  }
  // :: itself, or ::ffff:0.0.0.0 (ten zero bytes, two 0xff, four zero).
  return AllZero(bytes, 0, 10) && AllZero(bytes, 12, 16) &&
         ((bytes[10] == 0 && bytes[11] == 0) || (bytes[10] == 0xff && bytes[11] == 0xff));
}

ServerProblem ServerProblemOf(const std::string &server) {
  if (server.empty()) {
    return ServerProblem::kEmpty;
  }
  if (IsIpv4Literal(server) || IsIpv6Literal(server)) {
    return IsUnspecifiedAddress(server) ? ServerProblem::kUnspecified : ServerProblem::kNone;
  }
  if (IsHostName(server)) {
    return ServerProblem::kNone;
  }
  // A name that only its number keeps out of the grammar.
  if (HasNumericLastLabel(server) && server.back() != '.' &&
      IsHostName(server.substr(0, server.rfind('.') + 1) + "x")) {
    return ServerProblem::kNumericName;
  }
  return ServerProblem::kMalformed;
}

std::optional<ServerKind> ServerKindOf(const std::string &server) {
  if (ServerProblemOf(server) != ServerProblem::kNone) {
    return std::nullopt;
  }
  if (IsIpv4Literal(server)) {
    return ServerKind::kIpv4;
  }
  if (IsIpv6Literal(server)) {
    return ServerKind::kIpv6;
  }
  return ServerKind::kName;
}

}  // namespace tavo::syslogng
