// A TLS server on a loopback address for the TLS check's tests: it answers
// each connection with a handshake under one certificate, then closes it.
#ifndef TAVO_TESTS_SYSLOGNG_TLS_SERVER_H
#define TAVO_TESTS_SYSLOGNG_TLS_SERVER_H

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <thread>

#include "unique_fd.h"

namespace tavo::testing {

// A TCP socket listening on `address` (127.0.0.1 or ::1) at a port the kernel
// picks, given in `port`; connections wait in its backlog until accepted.
UniqueFd ListenOnLoopback(const std::string &address, int *port);

class TlsServer {
 public:
  // Listens on `address` (127.0.0.1 or ::1) at a free port with the
  // certificate chain `certFile` and its key `keyFile`. Valid() is false when
  // any of that failed.
  TlsServer(const std::string &address, const std::string &certFile, const std::string &keyFile);
  // Stops answering and waits for the server's thread.
  ~TlsServer();
  TlsServer(const TlsServer &) = delete;
  TlsServer &operator=(const TlsServer &) = delete;

  [[nodiscard]] bool Valid() const { return ctx_ != nullptr && listener_.Valid(); }
  [[nodiscard]] int Port() const { return port_; }

 private:
  struct CtxFree {
    void operator()(SSL_CTX *ctx) const { SSL_CTX_free(ctx); }
  };
  void Serve();

  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  UniqueFd listener_;
  UniqueFd stopRead_;
  UniqueFd stopWrite_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tavo::testing

#endif  // TAVO_TESTS_SYSLOGNG_TLS_SERVER_H
