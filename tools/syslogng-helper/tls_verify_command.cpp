// tls-verify --server S --port N --ca-file F [--timeout-ms MS]
//
// The test script's TLS check: the CA file, a TCP connection and a verified
// handshake with the server, all within MS milliseconds (default 5000), by the
// same rules as explain (syslogng/tls/tls_check.h): a server that requires a
// client certificate fails too. Exits 0 when the server was verified, else 1
// with one line on stderr.
#include "arguments.h"
#include "command_io.h"
#include "syslogng/settings_check.h"
#include "syslogng/tls/tls_check.h"
#include "tcp_connect.h"

namespace tavo::helper {
namespace {

constexpr long long kDefaultTimeoutMs = 5000;
constexpr long long kMaxTimeoutMs = 60000;

std::string BoundText(long long milliseconds) {
  return milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                  : std::to_string(milliseconds) + " ms";
}

// The one line for a CA file that the check refused.
std::string CaFileLine(const syslogng::CaFileResult &result) {
  if (result.outcome == syslogng::CaFileOutcome::kNoCertificate) {
    return "CA file: holds no PEM certificate";
  }
  return "CA file: " + result.reason;
}

}  // namespace

int TlsVerifyCommand(const std::vector<std::string> &args, CommandIo &io) {
  Options options;
  std::string error;
  if (!options.Parse(args, {"server", "port", "ca-file", "timeout-ms"}, &error)) {
    return UsageError(io, "tls-verify", error);
  }
  const std::string server = options.Get("server").value_or("");
  const std::string caFile = options.Get("ca-file").value_or("");
  const std::optional<int> port = syslogng::PortNumber(options.Get("port").value_or(""));
  long long timeout = kDefaultTimeoutMs;
  if (server.empty() || caFile.empty()) {
    return UsageError(io, "tls-verify", "--server S, --port N and --ca-file F are needed");
  }
  if (!port) {
    return UsageError(io, "tls-verify", "--port needs 1 to 65535");
  }
  if (const std::optional<std::string> given = options.Get("timeout-ms");
      given && !ParseDecimal(*given, 1, kMaxTimeoutMs, &timeout)) {
    return UsageError(io, "tls-verify", "--timeout-ms needs 1 to " + std::to_string(kMaxTimeoutMs));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);

  const syslogng::CaFileResult ca = syslogng::CheckCaCertificates(caFile);
  if (ca.outcome != syslogng::CaFileOutcome::kGood) {
    return Failure(io, CaFileLine(ca));
  }
  const UniqueFd connection = ConnectTcp(server, *port, deadline);
  if (!connection.Valid()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return Failure(io, "TLS: no handshake with the server within " + BoundText(timeout));
    }
    return Failure(io, "TLS: no handshake with the server (connection failed or refused)");
  }
  const syslogng::TlsResult result =
      syslogng::VerifyServer(connection.Get(), server, caFile, deadline);
  switch (result.outcome) {
    case syslogng::TlsOutcome::kVerified:
      return kExitOk;
    case syslogng::TlsOutcome::kNotAccepted:
      return Failure(io, "TLS: the server's certificate was not accepted: " + result.reason);
    case syslogng::TlsOutcome::kTimedOut:
      return Failure(io, "TLS: no handshake with the server within " + BoundText(timeout));
    case syslogng::TlsOutcome::kSetupFailed:
      return Failure(io, "CA file: " + result.reason);
    case syslogng::TlsOutcome::kClientCertificateRequired:
      return Failure(io,
                     "TLS: the server requires a client certificate, which these settings "
                     "cannot give: the server must accept clients without one");
    case syslogng::TlsOutcome::kNoHandshake:
      break;
  }
  return Failure(io, "TLS: no handshake with the server (connection failed or refused)");
}

}  // namespace tavo::helper
