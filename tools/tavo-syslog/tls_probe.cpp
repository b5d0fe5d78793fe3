// The check handshakes: the verifying one is the TLS check's (VerifyServer);
// the second takes no certificate of the server into account and reads after
// the handshake, where a TLS 1.3 server sends its "certificate required"
// alert.
#include "tls_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "server_connect.h"
#include "syslogng/tls/tls_check.h"

namespace tavo::tool {
namespace {

using Clock = std::chrono::steady_clock;
using syslogng::DestinationError;

struct SslFree {
  void operator()(SSL_CTX *ctx) const { SSL_CTX_free(ctx); }
  void operator()(SSL *ssl) const { SSL_free(ssl); }
};
template <typename T>
using SslPtr = std::unique_ptr<T, SslFree>;

// SIGPIPE blocked in this thread while a handshake writes to a socket that
// the server may have closed; one that became pending is taken back before
// the old mask returns.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
  }
  ~SigpipeBlocked() {
    if (!blocked_) {
      return;
    }
    sigset_t pending;
    sigemptyset(&pending);
    if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec zero{};
      static_cast<void>(sigtimedwait(&pipe_, nullptr, &zero));
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked &) = delete;
  SigpipeBlocked &operator=(const SigpipeBlocked &) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool wasPending_ = false;
  bool blocked_ = false;
};

// Waits for `events` on `fd` until `deadline`: true when it came.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return false;
    }
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left));
    if (ready > 0) {
      return true;
    }
    if (ready == 0 || errno != EINTR) {
      return false;
    }
  }
}

// Repeats `step` (SSL_connect or SSL_read) while it wants the socket, until
// `deadline`. Returns its last result, or 0 with `timedOut` set.
template <typename Step>
int Drive(SSL *ssl, int fd, Clock::time_point deadline, Step step, bool *timedOut, int *error) {
  *timedOut = false;
  while (true) {
    const int result = step();
    if (result > 0) {
      return result;
    }
    *error = SSL_get_error(ssl, result);
    short events = 0;
    if (*error == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (*error == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      return result;
    }
    if (!WaitFor(fd, events, deadline)) {
      *timedOut = true;
      return 0;
    }
  }
}

struct Connection {
  TlsProbeResult failure;  // when no socket
  UniqueFd socket;
};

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

// Counts the server's requests for a client certificate; offers none.
int NoClientCertificate(SSL *ssl, X509 ** /*cert*/, EVP_PKEY ** /*key*/) {
  auto *asked = static_cast<bool *>(SSL_get_ex_data(ssl, 0));
  if (asked != nullptr) {
    *asked = true;
  }
  return 0;
}

std::string OpenSslError(unsigned long code) {
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// The second handshake: does the server keep a client without a certificate?
TlsProbeResult WithoutClientCertificate(int fd, Clock::time_point deadline,
                                        Clock::time_point settled) {
  ERR_clear_error();
  const SslPtr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  const SslPtr<SSL> ssl(ctx ? SSL_new(ctx.get()) : nullptr);
  bool asked = false;
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_set_ex_data(ssl.get(), 0, &asked) != 1) {
    return {DestinationError::kOther, "cannot set up TLS"};
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  SSL_set_verify(ssl.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_client_cert_cb(ctx.get(), NoClientCertificate);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return {DestinationError::kOther, "cannot set up TLS"};
  }
  bool timedOut = false;
  int error = 0;
  SSL *s = ssl.get();
  if (Drive(
          s, fd, deadline, [s] { return SSL_connect(s); }, &timedOut, &error) != 1) {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (timedOut) {
      return {DestinationError::kTimedOut, "no TLS handshake in time"};
    }
    if (asked) {
      // A TLS 1.2 server turns the client away within the handshake.
      return {DestinationError::kClientCertificateRequired,
              "the server asked for a client certificate and ended the handshake without one" +
                  (code != 0 ? " (" + OpenSslError(code) + ")" : std::string())};
    }
    return {DestinationError::kOther,
            "no TLS handshake" + (code != 0 ? ": " + OpenSslError(code) : std::string())};
  }
  std::array<char, 256> buffer{};
  const int read = Drive(
      s, fd, std::min(deadline, settled),
      [s, &buffer] { return SSL_read(s, buffer.data(), static_cast<int>(buffer.size())); },
      &timedOut, &error);
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (read > 0 || timedOut) {
    SSL_shutdown(s);
    return {DestinationError::kNone, "the server keeps the connection"};
  }
  if (ERR_GET_REASON(code) == SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED) {
    return {DestinationError::kClientCertificateRequired, OpenSslError(code)};
  }
  if (asked && code != 0) {
    return {DestinationError::kClientCertificateRequired,
            "the server asked for a client certificate and closed the connection without one (" +
                OpenSslError(code) + ")"};
  }
  return {DestinationError::kBroken,
          "the server closed the connection after the handshake" +
              (code != 0 ? " (" + OpenSslError(code) + ")" : std::string())};
}

}  // namespace

TlsProbeResult ProbeTls(const std::string &server, int port, const std::string &caFile,
                        Clock::time_point deadline, std::chrono::milliseconds settle) {
  const SigpipeBlocked noSigpipe;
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
      if (verified.reason == "hostname mismatch" || verified.reason == "IP address mismatch") {
        return {DestinationError::kNameMismatch, verified.reason};
      }
      return {DestinationError::kUntrusted, verified.reason};
    case syslogng::TlsOutcome::kTimedOut:
      return {DestinationError::kTimedOut, verified.reason};
    case syslogng::TlsOutcome::kNoHandshake:
    case syslogng::TlsOutcome::kSetupFailed:
      return {DestinationError::kOther, verified.reason};
  }
  Connection second = Connect(server, port, deadline);
  if (!second.socket.Valid()) {
    return second.failure;
  }
  return WithoutClientCertificate(second.socket.Get(), deadline, Clock::now() + settle);
}

}  // namespace tavo::tool
