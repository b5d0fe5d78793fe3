// What a server setting is: an IPv4 literal, an IPv6 literal or a host name.
#ifndef TAVO_SYSLOGNG_SERVER_ADDRESS_H
#define TAVO_SYSLOGNG_SERVER_ADDRESS_H

#include <optional>
#include <string>

namespace tavo::syslogng {

enum class ServerKind { kIpv4, kIpv6, kName };

// A dotted-quad IPv4 literal as inet_pton reads it: four decimal parts of
// 0..255, none with a leading zero (which some resolvers read as octal).
//   "192.0.2.1", "0.0.0.0" yes;  "010.0.0.1", "256.0.0.1", "127.1.1",
//   "1.2.3.4 " no
bool IsIpv4Literal(const std::string &text);

// An IPv6 literal as inet_pton reads it, without brackets or zone.
//   "::1", "2001:db8::1", "::ffff:192.0.2.1", "::" yes;  "[::1]",
//   "fe80::1%lo", "1::2::3", "1:2:3:4:5:6:7:8:9" no
bool IsIpv6Literal(const std::string &text);

// A host name: dot-separated labels of ASCII letters, digits and hyphens, no
// label starting or ending with a hyphen, each at most 63 and all at most 253
// characters, no dot at the end, and a last label that is no number (see
// HasNumericLastLabel).
//   "localhost", "log-1.example.test", "0x.example" yes;  "my_host",
//   "-a.test", "a..b", "a.", "1.2.3", "0x7f000001", "host.0x1", "höst" no
bool IsHostName(const std::string &text);

// True when the last dot-separated label of `text` is a number as the C
// library's inet_aton reads one: decimal digits, or "0x"/"0X" and hex digits
// (octal is digits). A resolver reads a name made of such labels as an
// address, in any of the forms inet_aton takes: "127.1", "2130706433",
// "017700000001", "0x7f000001", "0x7f.0x0.0x0.0x1"; so no host name may end
// in one.
//   "127.1", "0X7F", "a.0x", "host.123" yes;  "0x1g", "1e3", "a.b" no
bool HasNumericLastLabel(const std::string &text);

// True for an address literal that names no host: the unspecified address
// 0.0.0.0 or :: in any spelling ("::0", "0:0::0", "::0.0.0.0"), and its
// IPv4-mapped form "::ffff:0.0.0.0". A connection to it reaches this host.
bool IsUnspecifiedAddress(const std::string &text);

// What is wrong with a server setting, in the order the checks look.
enum class ServerProblem {
  kNone,
  kEmpty,
  kUnspecified,  // an address literal of the unspecified address
  kNumericName,  // fits the host name grammar but a resolver reads a number
  kMalformed,    // none of the three kinds
};
ServerProblem ServerProblemOf(const std::string &server);

// The kind of a valid server, or nothing for one that has a problem.
std::optional<ServerKind> ServerKindOf(const std::string &server);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_SERVER_ADDRESS_H
