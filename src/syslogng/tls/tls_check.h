// The TLS check of a server, shared by the test script's helper and explain:
// one rule set, so that both accept and refuse the same certificates.
//   - The CA file holds PEM certificates, each a CA (basicConstraints
//     CA:TRUE) and valid now; they are the only trust anchors.
//   - The server's chain must verify against them.
//   - A host name must match the certificate's names, with no partial
//     wildcard ("f*.example.test" matches nothing); an address literal must
//     match one of its IP subjectAltNames (a CN holding the address does not
//     count).
//   - The server must not require a client certificate: the connection test
//     has none to give. A server that asks for one (a CertificateRequest)
//     and refuses the connection without it fails, also under TLS 1.3, where
//     the refusal comes only after the client's handshake has finished: then
//     the check waits for the server's answer (a session ticket or data: the
//     connection was accepted; an alert or a close: refused). A server that
//     does not ask costs no wait.
//   - The whole handshake, and that wait, end within a deadline.
#ifndef TAVO_SYSLOGNG_TLS_TLS_CHECK_H
#define TAVO_SYSLOGNG_TLS_TLS_CHECK_H

#include <chrono>
#include <string>
#include <vector>

namespace tavo::syslogng {

enum class CaFileOutcome {
  kGood,
  kUnreadable,     // cannot be opened or read, not a regular file, too large
  kNoCertificate,  // holds no PEM certificate
  kBadCertificate  // a certificate is no CA, or not valid now
};

struct CaFileResult {
  CaFileOutcome outcome = CaFileOutcome::kUnreadable;
  // What was found, one line a certificate, and on failure what to do, e.g.
  //   "certificate 1 (CN = Tavo Test CA): a CA, valid from ... until ..."
  std::vector<std::string> lines;
  // The line that says why the file was refused; empty when kGood.
  std::string reason;
};

// Checks the CA file at `path`.
CaFileResult CheckCaCertificates(const std::string &path);

enum class TlsOutcome {
  kVerified,
  kNotAccepted,  // the handshake ran, the certificate failed verification
  kTimedOut,     // no finished handshake before the deadline
  kNoHandshake,  // the server closed, reset or spoke no TLS
  kSetupFailed,  // the CA file could not be loaded
  // The certificate verified, but the server asked for a client certificate
  // and refused the connection without one.
  kClientCertificateRequired
};

struct TlsResult {
  TlsOutcome outcome = TlsOutcome::kSetupFailed;
  // For kNotAccepted the verification error in OpenSSL's words, e.g.
  // "certificate has expired", "hostname mismatch", "IP address mismatch",
  // "unable to get local issuer certificate"; else what went wrong.
  std::string reason;
  // What explain prints: the verified certificate, or what to do.
  std::vector<std::string> lines;
  // What the server did about a client certificate, for explain: empty when
  // the handshake did not get that far; for kClientCertificateRequired what
  // to do.
  std::vector<std::string> clientCertificateLines;

  [[nodiscard]] bool Verified() const { return outcome == TlsOutcome::kVerified; }
};

// A TLS handshake over the connected TCP socket `fd` that verifies the
// server's certificate against the CA file `caFile` alone and its name (or,
// for an address literal, its address) against `peer`. The socket is left
// open, in the blocking mode it had, after a close_notify when the handshake
// finished. Nothing else is sent; a client certificate is never sent.
TlsResult VerifyServer(int fd, const std::string &peer, const std::string &caFile,
                       std::chrono::steady_clock::time_point deadline);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_TLS_TLS_CHECK_H
