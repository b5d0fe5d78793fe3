// The checks of the destination's settings. Each returns nothing for a good
// value, or the one line that the scripts print for a refused one.
//
// Outside text never reaches the configuration unchecked: syslog-ng replaces
// `NAME` with a @define or an environment variable anywhere in its
// configuration, inside either kind of quotes, and a quote in a value would
// end the string and let the rest be read as configuration. So the server may
// only hold what a host name or an address literal holds, the port only
// digits, the choices only their fixed words, and the CA path is written as an
// escaped string (see config_string.h).
#ifndef TAVO_SYSLOGNG_SETTINGS_CHECK_H
#define TAVO_SYSLOGNG_SETTINGS_CHECK_H

#include <optional>
#include <string>

#include "syslogng/destination_settings.h"
#include "syslogng/server_address.h"

namespace tavo::syslogng {

// A host name, IPv4 literal or IPv6 literal (see server_address.h).
//   ""            -> "server: no server address was given"
//   "0.0.0.0", "::"
//                 -> "server: the unspecified address (0.0.0.0 or ::) names
//                     no server"
//   "0x7f000001", "127.1"
//                 -> "server: a name that ends in a number is read as an IPv4
//                     address (127.1, 0x7f000001, 010.0.0.1): give four
//                     decimal numbers 0-255 or a host name"
//   "[::1]"       -> "server: not a host name, IPv4 address or IPv6 address
//                     (without brackets)"
Refusal CheckServer(const std::string &server);

// Decimal digits only, at most five of them, 1..65535; leading zeros read as
// decimal: "00514" is 514; "0", "65536", "+80", "80 ", "0x50" are refused.
Refusal CheckPort(const std::string &port);

// The port's number once CheckPort took it; nothing for a refused port.
std::optional<int> PortNumber(const std::string &port);

Refusal CheckTransport(const std::string &transport);  // "tcp" or "udp"
Refusal CheckTls(const std::string &tls);              // "1" (on) or "0" (off)
Refusal CheckFormat(const std::string &format);        // "bsd" or "ietf"

// With TLS "1" the CA path must be given, hold no control byte, be absolute
// and name a readable regular file (a link to one is followed), checked in
// that order. With TLS "0" the path is not used and not checked; any other
// TLS text is refused as CheckTls does.
Refusal CheckCaFile(const std::string &tls, const std::string &path);

// What CheckCaFile finds wrong with the path of a CA file that TLS uses.
enum class CaPathProblem { kNone, kMissing, kControlByte, kRelative, kNotRegular, kUnreadable };
CaPathProblem CaPathProblemOf(const std::string &path);

// "6" for an IPv6 literal, "4" for any other valid server; a refused server
// is refused as CheckServer does.
Refusal CheckIpType(const std::string &ipType, const std::string &server);

// TLS runs over tcp only.
Refusal CheckTlsTransport(const std::string &tls, const std::string &transport);

// Every check above, in the order server, port, transport, TLS, CA file,
// format, IP type, TLS transport: the first refusal.
Refusal CheckSettings(const DestinationSettings &settings);

// True when `text` holds a byte 0x00..0x1f or 0x7f.
bool HasControlByte(const std::string &text);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_SETTINGS_CHECK_H
