/*
 * Runs a small TLS server for tests, which answers clients one after another on its own thread and
 * keeps what they send. The constructor sets up the contexts, a stop pipe and the listener before
 * it starts the thread; if one of them fails, no thread runs. Clients are numbered from 1, and the
 * number decides which certificate, delay and client certificate rule applies. The received text
 * is shared with the caller's thread under a mutex. The destructor writes a stop byte and joins
 * the thread.
 */
#include "tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tavo::testing {
// The address must be an IPv4 or IPv6 literal, as inet_pton resolves no names. The port stays 0
// for bind, so the kernel picks a free one and getsockname reads it back. On failure the result is
// invalid and *port is left alone.
UniqueFd ListenOnLoopback(const std::string &address, int *port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);   // NOLINT
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);  // NOLINT
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    length = sizeof *v6;
  } else {
    return UniqueFd();
  }
  UniqueFd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid() ||
      ::bind(fd.Get(), reinterpret_cast<const sockaddr *>(&storage), length) != 0 ||  // NOLINT
      ::listen(fd.Get(), 16) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr *>(&storage), &length) != 0) {  // NOLINT
    return UniqueFd();
  }
  *port = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  return fd;
}

namespace {

// A server context with `certFile` and `keyFile`, as `behaviour` asks; null
// when any of it failed.
SSL_CTX *ServerContext(const std::string &certFile, const std::string &keyFile,
                       const TlsServerBehaviour &behaviour) {
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    return nullptr;
  }
  bool good = SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) == 1 &&
              SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
  if (behaviour.maxVersion != 0) {
    good = good && SSL_CTX_set_max_proto_version(ctx, behaviour.maxVersion) == 1;
  }
  // Requiring fails the handshake when the client sends no certificate; asking alone lets it go on
  // without one.
  if (behaviour.requireClientCertificate) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  } else if (behaviour.askClientCertificate) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  if (!good) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

// ctx_ is built from the member behaviour_, so behaviour_ has to be declared before ctx_ in the
// class.
TlsServer::TlsServer(const std::string &address, const std::string &certFile,
                     const std::string &keyFile, TlsServerBehaviour behaviour)
    : behaviour_(std::move(behaviour)), ctx_(ServerContext(certFile, keyFile, behaviour_)) {
  if (behaviour_.otherFrom != 0) {
    otherCtx_.reset(ServerContext(behaviour_.otherCertFile, behaviour_.otherKeyFile, behaviour_));
    if (!otherCtx_) {
      // Clearing ctx_ makes the next test return early, so the server does not start with only one
      // of two certificates.
      ctx_.reset();
    }
  }
  std::array<int, 2> ends{};
  if (!ctx_ || ::pipe2(ends.data(), O_CLOEXEC) != 0) {
    ctx_.reset();
    return;
  }
  stopRead_.Reset(ends[0]);
  stopWrite_.Reset(ends[1]);
  listener_ = ListenOnLoopback(address, &port_);
  if (Valid()) {
    thread_ = std::thread(&TlsServer::Serve, this);
  }
}

TlsServer::~TlsServer() {
  if (thread_.joinable()) {
    const char stop = 's';
    // The byte is never read from the pipe, so it stays visible: it ends a delay in Answer and
    // then the next poll in Serve.
    while (::write(stopWrite_.Get(), &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
}

void TlsServer::Serve() {
  // A client that closes first must not end the test with SIGPIPE: the
  // signal a write raises goes to this thread, which holds it blocked.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  int number = 0;
  while (true) {
    std::array<pollfd, 2> watched{{{listener_.Get(), POLLIN, 0}, {stopRead_.Get(), POLLIN, 0}}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (watched[1].revents != 0) {
      return;
    }
    const UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.Valid()) {
      continue;
    }
    Answer(client.Get(), ++number);
  }
}

void TlsServer::Answer(int client, int number) {
  if (behaviour_.delayFrom != 0 && number >= behaviour_.delayFrom) {
    // The delay ends early only when the server stops.
    pollfd stop{stopRead_.Get(), POLLIN, 0};
    const int wait = behaviour_.delay.count() < 0 ? -1 : static_cast<int>(behaviour_.delay.count());
    // A result of 0 means that the delay ran out and the handshake may start. With a wait of -1
    // there is no time limit.
    if (::poll(&stop, 1, wait) != 0) {
      return;
    }
  }
  // A client that stops talking does not hold the server for long.
  const timeval bound{2, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  SSL_CTX *ctx =
      behaviour_.otherFrom != 0 && number >= behaviour_.otherFrom ? otherCtx_.get() : ctx_.get();
  SSL *ssl = SSL_new(ctx);
  if (ssl == nullptr) {
    return;
  }
  if (behaviour_.requireFrom != 0 && number >= behaviour_.requireFrom) {
    SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  if (SSL_set_fd(ssl, client) == 1 && SSL_accept(ssl) == 1) {
    // Reads what the client sends until it closes, so that a client that
    // writes after the handshake sees no reset.
    std::array<char, 4096> buffer{};
    int got = 0;
    // Also ends after two seconds without data, through the receive timeout set above.
    while ((got = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()))) > 0) {
      const std::lock_guard<std::mutex> hold(mutex_);
      received_.append(buffer.data(), static_cast<std::size_t>(got));
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
}

// Counts matches that do not overlap: "aa" is found once in "aaa". The text must not be empty, as
// the search moves on by its length. Text split over several reads is still found, since received_
// joins them.
int TlsServer::Received(const std::string &text) const {
  const std::lock_guard<std::mutex> hold(mutex_);
  int count = 0;
  for (std::size_t at = received_.find(text); at != std::string::npos;
       at = received_.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

}  // namespace tavo::testing
