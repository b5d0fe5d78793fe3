// The settings checks, with the refusal texts the scripts print.
#include "syslogng/settings_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstddef>

namespace tavo::syslogng {
namespace {

// Five digits are enough for 65535 and leave room for leading zeros as in "00514". The limit also
// bounds the sum in PortNumber at 99999, so the int cannot overflow.
constexpr std::size_t kMaxPortDigits = 5;
constexpr int kMaxPort = 65535;

}  // namespace

bool HasControlByte(const std::string &text) {
  // Where char is signed, bytes from 0x80 up are negative and would pass for less than 0x20; the
  // cast keeps UTF-8 letters from being refused.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

Refusal CheckServer(const std::string &server) {
  // None of the refusals repeats the server text, so they stay one line whatever it holds.
  switch (ServerProblemOf(server)) {
    case ServerProblem::kNone:
      return std::nullopt;
    case ServerProblem::kEmpty:
      return "server: no server address was given";
    case ServerProblem::kUnspecified:
      return "server: the unspecified address (0.0.0.0 or ::) names no server";
    case ServerProblem::kNumericName:
      return "server: a name that ends in a number is read as an IPv4 address (127.1, "
             "0x7f000001, 010.0.0.1): give four decimal numbers 0-255 or a host name";
    case ServerProblem::kMalformed:
      break;
  }
  return "server: not a host name, IPv4 address or IPv6 address (without brackets)";
}

// "00514" grows digit by digit to 514; "0", "65536", "+514" and "000514" give nothing.
std::optional<int> PortNumber(const std::string &port) {
  if (port.empty() || port.size() > kMaxPortDigits ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  int value = 0;
  for (const char digit : port) {
    value = value * 10 + (digit - '0');
  }
  if (value < 1 || value > kMaxPort) {
    return std::nullopt;
  }
  return value;
}

Refusal CheckPort(const std::string &port) {
  // Asks whether there is a number, not what it is.
  if (PortNumber(port)) {
    return std::nullopt;
  }
  return "port: must be a decimal number from 1 to 65535";
}

Refusal CheckTransport(const std::string &transport) {
  if (transport == "tcp" || transport == "udp") {
    return std::nullopt;
  }
  return "transport: must be tcp or udp";
}

Refusal CheckTls(const std::string &tls) {
  if (tls == "0" || tls == "1") {
    return std::nullopt;
  }
  return "TLS: must be 1 (on) or 0 (off)";
}

Refusal CheckFormat(const std::string &format) {
  if (format == "bsd" || format == "ietf") {
    return std::nullopt;
  }
  return "format: must be bsd or ietf";
}

// The tests on the text come before those on the file system and must stay in this order: front()
// needs a path that is not empty, and a NUL byte, caught as a control byte, would end the C string
// early and have another path examined.
CaPathProblem CaPathProblemOf(const std::string &path) {
  struct stat status {};
  if (path.empty()) {
    return CaPathProblem::kMissing;
  }
  if (HasControlByte(path)) {
    return CaPathProblem::kControlByte;
  }
  // A relative path would be looked up from this process's working directory, which need not be
  // the daemon's.
  if (path.front() != '/') {
    return CaPathProblem::kRelative;
  }
  // stat follows symbolic links, so a link to a regular file passes. A missing file, a directory
  // and a stat that fails for another reason all give the same answer.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return CaPathProblem::kNotRegular;
  }
  // The effective ids decide, as they do for the daemon that opens the file.
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
    return CaPathProblem::kUnreadable;
  }
  return CaPathProblem::kNone;
}

Refusal CheckCaFile(const std::string &tls, const std::string &path) {
  // Without this a value such as "yes" would count as off below and the path would go unchecked.
  if (Refusal refused = CheckTls(tls)) {
    return refused;
  }
  // With TLS off the path is not looked at, so even a bad one is accepted.
  if (tls != "1") {
    return std::nullopt;
  }
  switch (CaPathProblemOf(path)) {
    case CaPathProblem::kNone:
      return std::nullopt;
    case CaPathProblem::kMissing:
      return "CA file: TLS is on but no CA certificate file was given";
    case CaPathProblem::kControlByte:
      return "CA file: the path holds a control character";
    case CaPathProblem::kRelative:
      return "CA file: the path must be absolute";
    case CaPathProblem::kNotRegular:
      return "CA file: no regular file at the given path";
    case CaPathProblem::kUnreadable:
      break;
  }
  return "CA file: the file is not readable";
}

Refusal CheckIpType(const std::string &ipType, const std::string &server) {
  const std::optional<ServerKind> kind = ServerKindOf(server);
  // The IP type can be judged only against a valid server. CheckServer refuses exactly the servers
  // that have no kind, so this return always carries a refusal.
  if (!kind) {
    return CheckServer(server);
  }
  if (ipType == "4") {
    // A host name goes with 4 but not with 6: only an IPv6 literal is refused here, and only an
    // IPv6 literal is accepted below.
    if (*kind == ServerKind::kIpv6) {
      return "IP type: 4 was given for an IPv6 server address";
    }
    return std::nullopt;
  }
  if (ipType == "6") {
    if (*kind != ServerKind::kIpv6) {
      return "IP type: 6 is only for an IPv6 server address";
    }
    return std::nullopt;
  }
  return "IP type: must be 4 or 6";
}

// Passes every tls value but "1", so it relies on CheckTls for the spelling. The refusal repeats
// the transport as given; in CheckSettings that can only be "udp", since CheckTransport ran
// before.
Refusal CheckTlsTransport(const std::string &tls, const std::string &transport) {
  if (tls != "1" || transport == "tcp") {
    return std::nullopt;
  }
  return "TLS: only with transport tcp, not " + transport;
}

Refusal CheckSettings(const DestinationSettings &settings) {
  // One check after the other, so that a later one (the CA file's stat) runs
  // only once the earlier values passed.
  Refusal refused = CheckServer(settings.server);
  // The first refusal stops the rest: with a bad port and a bad format, only the port is reported.
  if (!refused) {
    refused = CheckPort(settings.port);
  }
  if (!refused) {
    refused = CheckTransport(settings.transport);
  }
  if (!refused) {
    refused = CheckTls(settings.tls);
  }
  if (!refused) {
    refused = CheckCaFile(settings.tls, settings.caFile);
  }
  if (!refused) {
    refused = CheckFormat(settings.format);
  }
  if (!refused) {
    refused = CheckIpType(settings.ipType, settings.server);
  }
  if (!refused) {
    refused = CheckTlsTransport(settings.tls, settings.transport);
  }
  return refused;
}

}  // namespace tavo::syslogng
