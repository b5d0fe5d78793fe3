// The check handshake is the TLS check's (VerifyServer), which also waits,
// after the handshake, for the answer of a server that asked for a client
// certificate.
#include "tls_probe.h"

#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "server_connect.h"
#include "syslogng/tls/tls_check.h"

namespace tavo::tool {
namespace {

using Clock = std::chrono::steady_clock;
using syslogng::DestinationError;

// Tests a TLS server in two steps, a TCP connection and then a verifying handshake on its socket,
// and turns either step's outcome into one DestinationError with a text. Both steps share a single
// absolute deadline, so time spent on resolving and connecting is taken from the handshake. An
// invalid socket marks a failed first step, and only then is the failure meaningful.
struct Connection {
  TlsProbeResult failure;  // when no socket
  UniqueFd socket;
};

// The socket stays invalid on every path but kConnected, which is how ProbeTls tells the cases
// apart.
Connection Connect(const std::string &server, int port, Clock::time_point deadline) {
  Connection out;
  std::vector<net::ResolvedAddress> addresses;
  if (const net::ResolveResult resolved =
          net::ResolveServer(server, port, false, deadline, &addresses);
      resolved.outcome != net::ResolveOutcome::kResolved) {
    out.failure = {DestinationError::kOther,
                   "cannot resolve: " + net::ResolveFailureText(resolved)};
    return out;
  }
  if (addresses.empty()) {
    out.failure = {DestinationError::kOther, "the server's name has no address"};
    return out;
  }
  // Resolving may have used up the time, and the cast drops fractions: 0.6 ms left becomes 0, and
  // a passed deadline gives a negative value. The lower bound of 1 ms keeps the timeout positive.
  // Only the first address is tried.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  net::ConnectResult connected =
      net::ConnectWithin(addresses.front(), std::max(left, std::chrono::milliseconds(1)));
  switch (connected.outcome) {
    case net::ConnectOutcome::kConnected:
      out.socket = std::move(connected.socket);
      break;
    case net::ConnectOutcome::kRefused:
      out.failure = {DestinationError::kRefused, "connection refused"};
      break;
    case net::ConnectOutcome::kTimedOut:
      out.failure = {DestinationError::kTimedOut, "no answer to the connection attempt"};
      break;
    case net::ConnectOutcome::kFailed:
      out.failure = {DestinationError::kOther, std::strerror(connected.error)};
      break;
  }
  return out;
}

}  // namespace

TlsProbeResult ProbeTls(const std::string &server, int port, const std::string &caFile,
                        Clock::time_point deadline) {
  Connection first = Connect(server, port, deadline);
  if (!first.socket.Valid()) {
    return first.failure;
  }
  const syslogng::TlsResult verified =
      syslogng::VerifyServer(first.socket.Get(), server, caFile, deadline);
  first.socket.Reset();
  switch (verified.outcome) {
    case syslogng::TlsOutcome::kVerified:
      break;
    case syslogng::TlsOutcome::kNotAccepted:
      // The outcome does not separate a wrong name from an untrusted chain, so the reason's exact
      // text decides. Any other wording, even a difference in case, is reported as kUntrusted.
      if (verified.reason == "hostname mismatch" || verified.reason == "IP address mismatch") {
        return {DestinationError::kNameMismatch, verified.reason};
      }
      return {DestinationError::kUntrusted, verified.reason};
    case syslogng::TlsOutcome::kTimedOut:
      return {DestinationError::kTimedOut, verified.reason};
    case syslogng::TlsOutcome::kClientCertificateRequired:
      return {DestinationError::kClientCertificateRequired, verified.reason};
    case syslogng::TlsOutcome::kNoHandshake:
    case syslogng::TlsOutcome::kSetupFailed:
      return {DestinationError::kOther, verified.reason};
  }
  return {DestinationError::kNone, "the server's certificate verifies"};
}

}  // namespace tavo::tool
