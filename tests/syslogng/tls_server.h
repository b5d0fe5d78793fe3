// A TLS server on a loopback address for the TLS check's tests: it answers
// each connection with a handshake under one certificate, reads what the
// client sends until it closes or stays silent for 2 s, then closes it. It
// can misbehave as servers in the field do (TlsServerBehaviour).
#ifndef TAVO_TESTS_SYSLOGNG_TLS_SERVER_H
#define TAVO_TESTS_SYSLOGNG_TLS_SERVER_H

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "unique_fd.h"

namespace tavo::testing {

// A TCP socket listening on `address` (127.0.0.1 or ::1) at a port the kernel
// picks, given in `port`; connections wait in its backlog until accepted.
UniqueFd ListenOnLoopback(const std::string &address, int *port);

// How the server deviates from a plain one. Connections are counted from 1
// in the order they are accepted; they are served one at a time.
struct TlsServerBehaviour {
  // Asks for a client certificate and refuses a client without one (under
  // TLS 1.3 after the client's Finished).
  bool requireClientCertificate = false;
  // Asks for a client certificate and takes a client without one.
  bool askClientCertificate = false;
  // From connection `requireFrom` on, requires a client certificate as
  // requireClientCertificate does.
  int requireFrom = 0;  // 0: never
  // The highest protocol version, e.g. TLS1_2_VERSION; 0: the library's.
  int maxVersion = 0;
  // From connection `otherFrom` on, serves this certificate and key instead.
  int otherFrom = 0;  // 0: never
  std::string otherCertFile;
  std::string otherKeyFile;
  // From connection `delayFrom` on, waits this long after the accept before
  // it answers the handshake; a negative delay never answers.
  int delayFrom = 0;  // 0: never
  std::chrono::milliseconds delay{0};
};

class TlsServer {
 public:
  // Listens on `address` (127.0.0.1 or ::1) at a free port with the
  // certificate chain `certFile` and its key `keyFile`. Valid() is false when
  // any of that failed.
  TlsServer(const std::string &address, const std::string &certFile, const std::string &keyFile,
            TlsServerBehaviour behaviour = {});
  // Stops answering and waits for the server's thread.
  ~TlsServer();
  TlsServer(const TlsServer &) = delete;
  TlsServer &operator=(const TlsServer &) = delete;

  [[nodiscard]] bool Valid() const { return ctx_ != nullptr && listener_.Valid(); }
  [[nodiscard]] int Port() const { return port_; }
  // How often `text` occurs in what clients sent after a finished handshake.
  [[nodiscard]] int Received(const std::string &text) const;

 private:
  struct CtxFree {
    void operator()(SSL_CTX *ctx) const { SSL_CTX_free(ctx); }
  };
  void Serve();
  // Serves one accepted connection, the `number`th.
  void Answer(int client, int number);

  TlsServerBehaviour behaviour_;
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  std::unique_ptr<SSL_CTX, CtxFree> otherCtx_;
  mutable std::mutex mutex_;
  std::string received_;  // under mutex_
  UniqueFd listener_;
  UniqueFd stopRead_;
  UniqueFd stopWrite_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tavo::testing

#endif  // TAVO_TESTS_SYSLOGNG_TLS_SERVER_H
