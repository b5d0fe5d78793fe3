// What a server setting is: an IPv4 literal, an IPv6 literal or a host name.
#ifndef TAVO_SYSLOGNG_SERVER_ADDRESS_H
#define TAVO_SYSLOGNG_SERVER_ADDRESS_H

#include <optional>
#include <string>

namespace tavo::syslogng {

enum class ServerKind { kIpv4, kIpv6, kName };

// A dotted-quad IPv4 literal as inet_pton reads it: four decimal parts of
// 0..255, none with a leading zero (which some resolvers read as octal).
//   "192.0.2.1" yes;  "010.0.0.1", "256.0.0.1", "127.1.1", "1.2.3.4 " no
bool IsIpv4Literal(const std::string &text);

// An IPv6 literal as inet_pton reads it, without brackets or zone.
//   "::1", "2001:db8::1", "::ffff:192.0.2.1" yes;  "[::1]", "fe80::1%lo",
//   "1::2::3", "1:2:3:4:5:6:7:8:9" no
bool IsIpv6Literal(const std::string &text);

// A host name: dot-separated labels of ASCII letters, digits and hyphens, no
// label starting or ending with a hyphen, each at most 63 and all at most 253
// characters, and a last label that is not all digits (it would read as an
// address).
//   "localhost", "log-1.example.test" yes;  "my_host", "-a.test", "a..b",
//   "a.", "1.2.3", "höst" no
bool IsHostName(const std::string &text);

// The kind of a valid server, or nothing for one that is none of the three.
std::optional<ServerKind> ServerKindOf(const std::string &server);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_SERVER_ADDRESS_H
