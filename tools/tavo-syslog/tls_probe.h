// The check handshake of status: what the client job's TLS connection to
// its server meets, told without sending a message. syslog-ng makes its
// handshake only with the first message, and of a server that requires a
// client certificate it logs no more than a broken connection.
#ifndef TAVO_TOOL_TLS_PROBE_H
#define TAVO_TOOL_TLS_PROBE_H

#include <chrono>
#include <string>

#include "syslogng/internal_log.h"

namespace tavo::tool {

struct TlsProbeResult {
  // kNone when the server's certificate verifies against the CA file and
  // the server does not turn a client without a certificate away; kRefused,
  // kTimedOut (no TCP connection, no handshake in time), kUntrusted,
  // kNameMismatch, kClientCertificateRequired or kOther.
  syslogng::DestinationError error = syslogng::DestinationError::kOther;
  std::string detail;  // what was found, in OpenSSL's or the kernel's words
};

// A verifying handshake with `server` port `port`, done by `deadline`: the
// certificate against `caFile` and the name as the job checks them, and, for
// a server that asks for a client certificate, whether it turns a client
// without one away.
TlsProbeResult ProbeTls(const std::string &server, int port, const std::string &caFile,
                        std::chrono::steady_clock::time_point deadline);

}  // namespace tavo::tool

#endif  // TAVO_TOOL_TLS_PROBE_H
