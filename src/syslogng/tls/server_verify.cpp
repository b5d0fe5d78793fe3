// The verified handshake with the server, bounded as a whole.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "syslogng/tls/openssl_text.h"
#include "syslogng/tls/tls_check.h"

namespace tavo::syslogng {
namespace {

using Clock = std::chrono::steady_clock;

// How long, at most, a server that asked for a client certificate under
// TLS 1.3 has to answer the finished handshake (within the deadline): on any
// network its session tickets or its alert come one round trip later. A
// server that sends neither in time counts as having accepted.
constexpr std::chrono::milliseconds kAnswerBound{1500};

// What the callbacks of one handshake saw; SSL ex data 0 points to it.
struct Watch {
  long firstError = X509_V_OK;        // the first verification error
  bool certificateRequested = false;  // the server asked for a client certificate
  bool ticketSeen = false;            // the server sent a session ticket
};

Watch *WatchOf(SSL *ssl) {
  return ssl != nullptr ? static_cast<Watch *>(SSL_get_ex_data(ssl, 0)) : nullptr;
}

bool IsAddressLiteral(const std::string &server) {
  std::array<unsigned char, sizeof(in6_addr)> buffer{};
  return inet_pton(AF_INET, server.c_str(), buffer.data()) == 1 ||
         inet_pton(AF_INET6, server.c_str(), buffer.data()) == 1;
}

// What a failed verification means, in words a person acts on.
std::string VerifyAdvice(long result, const std::string &server, X509 *peer) {
  switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return "the server's certificate is not signed by this CA file's CA (it was issued by " +
             (peer != nullptr ? NameText(X509_get_issuer_name(peer)) : std::string("?")) +
             "): use the CA certificate that issued the server's certificate";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "the server's certificate has expired" +
             (peer != nullptr ? " (on " + TimeText(X509_get0_notAfter(peer)) + ")"
                              : std::string()) +
             ": the server needs a new certificate";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "the server's certificate is not valid yet: check this device's clock";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "the server's certificate is not for '" + server +
             "' (it is for: " + (peer != nullptr ? AltNamesText(peer) : std::string("?")) +
             "): set the server to one of those names, or give the server a certificate " +
             "for this one";
    default:
      return std::string("the server's certificate was not accepted: ") +
             X509_verify_cert_error_string(result);
  }
}

// Keeps the first verification error in the Watch, and lets the handshake
// finish: the server's certificate is then at hand to say what is wrong with
// it. Nothing is sent over the connection.
int KeepFirstError(int ok, X509_STORE_CTX *store) {
  if (ok == 0) {
    auto *ssl =
        static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    Watch *watch = WatchOf(ssl);
    if (watch != nullptr && watch->firstError == X509_V_OK) {
      watch->firstError = X509_STORE_CTX_get_error(store);
    }
  }
  return 1;
}

// OpenSSL asks for a client certificate exactly when the server sent a
// CertificateRequest. None is given.
int NoClientCertificate(SSL *ssl, X509 ** /*certificate*/, EVP_PKEY ** /*key*/) {
  if (Watch *watch = WatchOf(ssl)) {
    watch->certificateRequested = true;
  }
  return 0;
}

// A session ticket: the server has taken the finished handshake. The session
// is not kept (0: OpenSSL keeps no reference for us).
int TicketArrived(SSL *ssl, SSL_SESSION * /*session*/) {
  if (Watch *watch = WatchOf(ssl)) {
    watch->ticketSeen = true;
  }
  return 0;
}

// The context: the CA file as the only trust anchor, peer verification on,
// no client certificate, session tickets seen (and dropped).
OpenSslPtr<SSL_CTX> VerifyingContext(const std::string &caFile) {
  OpenSslPtr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  if (ctx) {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, KeepFirstError);
    SSL_CTX_set_client_cert_cb(ctx.get(), NoClientCertificate);
    SSL_CTX_set_session_cache_mode(ctx.get(),
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx.get(), TicketArrived);
    if (SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr) != 1) {
      ctx.reset();
    }
  }
  return ctx;
}

// The name or address that the server's certificate must carry.
bool ExpectPeer(SSL *ssl, const std::string &server) {
  X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
  if (IsAddressLiteral(server)) {
    return X509_VERIFY_PARAM_set1_ip_asc(param, server.c_str()) == 1;
  }
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // SSL_set_tlsext_host_name, spelled out: the macro casts away const in C
  // style. OpenSSL copies the name.
  std::string name = server;
  return X509_VERIFY_PARAM_set1_host(param, server.c_str(), 0) == 1 &&
         SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, name.data()) == 1;
}

// Puts `fd` in non-blocking mode for the handshake and gives it its old mode
// back when it goes away.
class NonBlocking {
 public:
  explicit NonBlocking(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
    if (flags_ >= 0) {
      static_cast<void>(::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK));
    }
  }
  ~NonBlocking() {
    if (flags_ >= 0) {
      static_cast<void>(::fcntl(fd_, F_SETFL, flags_));
    }
  }
  NonBlocking(const NonBlocking &) = delete;
  NonBlocking &operator=(const NonBlocking &) = delete;

 private:
  int fd_;
  int flags_;
};

// Blocks SIGPIPE in this thread while it lives: OpenSSL writes to the socket
// with write(2), and a server that has closed the connection would otherwise
// end the process with SIGPIPE. A SIGPIPE raised meanwhile is taken from the
// thread's pending set before the old mask comes back.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigset_t pending;
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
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
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    static_cast<void>(pthread_sigmask(SIG_SETMASK, &old_, nullptr));
  }
  SigpipeBlocked(const SigpipeBlocked &) = delete;
  SigpipeBlocked &operator=(const SigpipeBlocked &) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool wasPending_ = false;
  bool blocked_ = false;
};

enum class Step { kDone, kFailed, kTimedOut };

// Waits until `fd` is ready for `events` or the deadline passes.
Step WaitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return Step::kTimedOut;
    }
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left));
    if (ready > 0) {
      return Step::kDone;
    }
    if (ready == 0) {
      return Step::kTimedOut;
    }
    if (errno != EINTR) {
      return Step::kFailed;
    }
  }
}

// SSL_connect until it finishes, fails or the deadline passes; a wait for the
// socket is bounded by the time left, so the handshake as a whole is.
Step Handshake(SSL *ssl, int fd, Clock::time_point deadline) {
  while (true) {
    const int connected = SSL_connect(ssl);
    if (connected == 1) {
      return Step::kDone;
    }
    const int error = SSL_get_error(ssl, connected);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      return Step::kFailed;
    }
    if (const Step waited = WaitFor(fd, events, deadline); waited != Step::kDone) {
      return waited;
    }
  }
}

enum class Answer { kAccepted, kRefused };

// After a finished TLS 1.3 handshake in which the server asked for a client
// certificate: reads until the server has answered it, up to `deadline`. A
// session ticket or data means it took the connection; an alert, a close or
// a reset that it refused it. No answer in time counts as accepted.
Answer AwaitAnswer(SSL *ssl, int fd, const Watch &watch, Clock::time_point deadline) {
  std::array<char, 256> data{};
  while (!watch.ticketSeen) {
    const int got = SSL_read(ssl, data.data(), static_cast<int>(data.size()));
    if (got > 0) {
      return Answer::kAccepted;
    }
    const int error = SSL_get_error(ssl, got);
    if (watch.ticketSeen) {
      break;
    }
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      const Step waited = WaitFor(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
      if (waited == Step::kTimedOut) {
        return Answer::kAccepted;
      }
      if (waited == Step::kFailed) {
        return Answer::kRefused;
      }
      continue;
    }
    return Answer::kRefused;
  }
  return Answer::kAccepted;
}

// The TLS library's text for the refusal, e.g. "tlsv13 alert certificate
// required", or the empty text.
std::string RefusalText() {
  const unsigned long code = ERR_peek_last_error();
  const char *reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? reason : "";
}

// What explain says about a server that refused the connection without a
// client certificate.
std::vector<std::string> ClientCertificateAdvice(const std::string &refusal) {
  return {
      "the server requires a client certificate: it asked for one and refused the "
      "connection without it" +
          (refusal.empty() ? std::string() : " (" + refusal + ")"),
      "the connection test and the client job send no client certificate: let the server "
      "accept clients without one (for a syslog-ng server: peer-verify(optional-untrusted) "
      "or optional-trusted)"};
}

// The reason a handshake failed without a verification error.
std::string HandshakeFailure() {
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return std::string("no TLS handshake: ") + text.data() +
           " (is the port a TLS port of the server?)";
  }
  return "no TLS handshake: the server closed the connection (is the port a TLS port?)";
}

}  // namespace

TlsResult VerifyServer(int fd, const std::string &peer, const std::string &caFile,
                       Clock::time_point deadline) {
  TlsResult out;
  ERR_clear_error();
  const OpenSslPtr<SSL_CTX> ctx = VerifyingContext(caFile);
  const OpenSslPtr<SSL> ssl(ctx ? SSL_new(ctx.get()) : nullptr);
  Watch watch;
  if (!ssl || !ExpectPeer(ssl.get(), peer) || SSL_set_fd(ssl.get(), fd) != 1 ||
      SSL_set_ex_data(ssl.get(), 0, &watch) != 1) {
    out.outcome = TlsOutcome::kSetupFailed;
    out.reason = "cannot set up TLS with the CA file " + caFile;
    out.lines.push_back(out.reason);
    ERR_clear_error();
    return out;
  }
  const SigpipeBlocked noSigpipe;
  const NonBlocking nonBlocking(fd);
  const Step step = Handshake(ssl.get(), fd, deadline);
  X509 *peerCert = SSL_get0_peer_certificate(ssl.get());
  long result = watch.firstError;
  if (result == X509_V_OK && step == Step::kDone) {
    result = SSL_get_verify_result(ssl.get());
  }
  // A certificate that verified, then a refusal for want of a client
  // certificate: under TLS 1.2 the handshake itself fails, under TLS 1.3 the
  // answer to the finished handshake says so.
  std::string refusal;
  bool clientRefused = false;
  if (result == X509_V_OK && watch.certificateRequested && peerCert != nullptr) {
    if (step == Step::kFailed) {
      clientRefused = true;
      refusal = RefusalText();
    } else if (step == Step::kDone && SSL_version(ssl.get()) >= TLS1_3_VERSION) {
      const Clock::time_point answerBy = std::min(deadline, Clock::now() + kAnswerBound);
      clientRefused = AwaitAnswer(ssl.get(), fd, watch, answerBy) == Answer::kRefused;
      refusal = clientRefused ? RefusalText() : std::string();
    }
  }
  const std::string verifiedLine =
      peerCert == nullptr
          ? std::string()
          : std::string("verified handshake (") + SSL_get_version(ssl.get()) +
                "): the server's certificate " + NameText(X509_get_subject_name(peerCert)) +
                " is signed by the CA file's CA and is for '" + peer + "'";
  if (clientRefused) {
    out.outcome = TlsOutcome::kClientCertificateRequired;
    out.reason = "the server requires a client certificate";
    out.lines.push_back(verifiedLine);
    out.clientCertificateLines = ClientCertificateAdvice(refusal);
  } else if (step == Step::kDone && result == X509_V_OK) {
    out.outcome = TlsOutcome::kVerified;
    out.reason = "verified";
    out.lines.push_back(verifiedLine);
    out.clientCertificateLines.emplace_back(
        watch.certificateRequested
            ? "the server asked for a client certificate and accepted the connection without one"
            : "the server does not ask for a client certificate");
  } else if (result != X509_V_OK) {
    out.outcome = TlsOutcome::kNotAccepted;
    out.reason = X509_verify_cert_error_string(result);
    out.lines.push_back(VerifyAdvice(result, peer, peerCert));
  } else if (step == Step::kTimedOut) {
    out.outcome = TlsOutcome::kTimedOut;
    out.reason = "no TLS handshake: the server did not answer in time (is the port a TLS port?)";
    out.lines.push_back(out.reason);
  } else {
    out.outcome = TlsOutcome::kNoHandshake;
    out.reason = HandshakeFailure();
    out.lines.push_back(out.reason);
  }
  if (step == Step::kDone && !clientRefused) {
    SSL_shutdown(ssl.get());
  }
  ERR_clear_error();
  return out;
}

}  // namespace tavo::syslogng
