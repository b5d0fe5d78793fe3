// The server's kind. The address literals are whatever the C library's
// inet_pton takes, so that the literal we write is the one syslog-ng and the
// resolver read; the host name grammar is ours.
#include "syslogng/server_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace tavo::syslogng {
namespace {

constexpr std::size_t kMaxNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsDigits(const std::string &text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool IsLabel(const std::string &label) {
  if (label.empty() || label.size() > kMaxLabelLength || label.front() == '-' ||
      label.back() == '-') {
    return false;
  }
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return IsAsciiLetterOrDigit(c) || c == '-'; });
}

// inet_pton on a text that must hold no NUL byte: a C string would end there
// and let a longer text pass for its head.
bool Parses(int family, const std::string &text) {
  std::array<unsigned char, sizeof(in6_addr)> buffer{};
  return text.find('\0') == std::string::npos &&
         ::inet_pton(family, text.c_str(), buffer.data()) == 1;
}

}  // namespace

bool IsIpv4Literal(const std::string &text) { return Parses(AF_INET, text); }

bool IsIpv6Literal(const std::string &text) { return Parses(AF_INET6, text); }

bool IsHostName(const std::string &text) {
  if (text.empty() || text.size() > kMaxNameLength) {
    return false;
  }
  std::string last;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    last = text.substr(start, dot == std::string::npos ? dot : dot - start);
    if (!IsLabel(last)) {
      return false;
    }
    if (dot == std::string::npos) {
      break;
    }
    start = dot + 1;
  }
  return !IsDigits(last);
}

std::optional<ServerKind> ServerKindOf(const std::string &server) {
  if (IsIpv4Literal(server)) {
    return ServerKind::kIpv4;
  }
  if (IsIpv6Literal(server)) {
    return ServerKind::kIpv6;
  }
  if (IsHostName(server)) {
    return ServerKind::kName;
  }
  return std::nullopt;
}

}  // namespace tavo::syslogng
