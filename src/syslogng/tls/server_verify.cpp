// The verified handshake with the server, bounded as a whole.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <pthread.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "syslogng/tls/openssl_text.h"
#include "syslogng/tls/tls_check.h"

namespace tavo::syslogng {
namespace {

using Clock = std::chrono::steady_clock;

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

// Keeps the first verification error in the long that the SSL's ex data 0
// points to, and lets the handshake finish: the server's certificate is then
// at hand to say what is wrong with it. Nothing is sent over the connection.
int KeepFirstError(int ok, X509_STORE_CTX *store) {
  if (ok == 0) {
    auto *ssl =
        static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *first = ssl != nullptr ? static_cast<long *>(SSL_get_ex_data(ssl, 0)) : nullptr;
    if (first != nullptr && *first == X509_V_OK) {
      *first = X509_STORE_CTX_get_error(store);
    }
  }
  return 1;
}

// The context: the CA file as the only trust anchor, peer verification on.
OpenSslPtr<SSL_CTX> VerifyingContext(const std::string &caFile) {
  OpenSslPtr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  if (ctx) {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, KeepFirstError);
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
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        return Step::kTimedOut;
      }
      pollfd watched{fd, events, 0};
      const int ready = ::poll(&watched, 1, static_cast<int>(left));
      if (ready > 0) {
        break;
      }
      if (ready == 0) {
        return Step::kTimedOut;
      }
      if (errno != EINTR) {
        return Step::kFailed;
      }
    }
  }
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
  long result = X509_V_OK;
  if (!ssl || !ExpectPeer(ssl.get(), peer) || SSL_set_fd(ssl.get(), fd) != 1 ||
      SSL_set_ex_data(ssl.get(), 0, &result) != 1) {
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
  if (result == X509_V_OK && step == Step::kDone) {
    result = SSL_get_verify_result(ssl.get());
  }
  if (step == Step::kDone && result == X509_V_OK) {
    out.outcome = TlsOutcome::kVerified;
    out.reason = "verified";
    out.lines.push_back(std::string("verified handshake (") + SSL_get_version(ssl.get()) +
                        "): the server's certificate " + NameText(X509_get_subject_name(peerCert)) +
                        " is signed by the CA file's CA and is for '" + peer + "'");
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
  if (step == Step::kDone) {
    SSL_shutdown(ssl.get());
  }
  ERR_clear_error();
  return out;
}

}  // namespace tavo::syslogng
