// The probes of a server's port. Each waits at most its bound, and sends
// nothing that a plain syslog server would keep as a message.
#include "port_probe.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>

#include "unique_fd.h"

namespace tavo::tool {
namespace {

// Five bytes make a TLS record header; more, so that a server reads a whole
// one whatever it buffers.
constexpr char kEmptyLines[] = "\n\n\n\n\n\n\n\n";

// TLS record types of a server's first answer.
constexpr unsigned char kTlsAlert = 0x15;
constexpr unsigned char kTlsHandshake = 0x16;
constexpr unsigned char kTlsMajorVersion = 0x03;

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// poll on one descriptor until an event or the deadline: the events, or 0.
short WaitFor(int fd, short events, Clock::time_point deadline) {
  pollfd entry{fd, events, 0};
  while (true) {
    const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready > 0) {
      return entry.revents;
    }
    if (ready == 0 || errno != EINTR) {
      return 0;
    }
  }
}

bool SendAll(int fd, const unsigned char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Up to `size` bytes of what the peer sends first, by the deadline: the
// count, 0 for a close, -1 for a reset, an error or nothing in time.
ssize_t ReceiveSome(int fd, unsigned char *data, std::size_t size, Clock::time_point deadline,
                    int *error) {
  *error = 0;
  if (WaitFor(fd, POLLIN, deadline) == 0) {
    return -1;
  }
  while (true) {
    const ssize_t got = ::recv(fd, data, size, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = errno;
    }
    return got;
  }
}

struct SslCtxFree {
  void operator()(SSL_CTX *ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL *ssl) const { SSL_free(ssl); }
};

// The bytes of a ClientHello, made by OpenSSL into a memory buffer.
std::string ClientHello(const std::string &server) {
  const std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) {
    return {};
  }
  const std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  BIO *in = BIO_new(BIO_s_mem());
  BIO *out = BIO_new(BIO_s_mem());
  if (!ssl || in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    return {};
  }
  SSL_set_bio(ssl.get(), in, out);  // the SSL owns both now
  std::array<unsigned char, 16> literal{};
  if (::inet_pton(AF_INET, server.c_str(), literal.data()) != 1 &&
      ::inet_pton(AF_INET6, server.c_str(), literal.data()) != 1) {
    // SSL_set_tlsext_host_name, spelled out: the macro casts away const.
    std::string name = server;
    static_cast<void>(
        SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, name.data()));
  }
  SSL_set_connect_state(ssl.get());
  static_cast<void>(SSL_do_handshake(ssl.get()));  // wants the server's answer
  char *bytes = nullptr;
  const long size = BIO_get_mem_data(out, &bytes);
  return size > 0 ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

PlainProbe ProbeWithEmptyLines(int fd, std::chrono::milliseconds bound) {
  const Clock::time_point deadline = Clock::now() + bound;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes of a string
  if (!SendAll(fd, reinterpret_cast<const unsigned char *>(kEmptyLines), sizeof kEmptyLines - 1)) {
    return PlainProbe::kFailed;
  }
  std::array<unsigned char, 64> answer{};
  int error = 0;
  const ssize_t got = ReceiveSome(fd, answer.data(), answer.size(), deadline, &error);
  if (got > 0) {
    return PlainProbe::kAnswered;
  }
  if (got == 0) {
    return PlainProbe::kClosed;
  }
  return error == 0 ? PlainProbe::kSilent : PlainProbe::kReset;
}

bool PortSpeaksTls(const net::ResolvedAddress &address, const std::string &server,
                   std::chrono::milliseconds bound) {
  const Clock::time_point deadline = Clock::now() + bound;
  const std::string hello = ClientHello(server);
  if (hello.empty()) {
    return false;
  }
  net::ConnectResult connection = net::ConnectWithin(address, bound);
  if (connection.outcome != net::ConnectOutcome::kConnected) {
    return false;
  }
  const int fd = connection.socket.Get();
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes of a string
  if (!SendAll(fd, reinterpret_cast<const unsigned char *>(hello.data()), hello.size())) {
    return false;
  }
  std::array<unsigned char, 2> header{};
  std::size_t have = 0;
  while (have < header.size()) {
    int error = 0;
    const ssize_t got =
        ReceiveSome(fd, header.data() + have, header.size() - have, deadline, &error);
    if (got <= 0) {
      return false;
    }
    have += static_cast<std::size_t>(got);
  }
  return (header[0] == kTlsHandshake || header[0] == kTlsAlert) && header[1] == kTlsMajorVersion;
}

UdpProbeResult ProbeUdpPort(const net::ResolvedAddress &address, std::chrono::milliseconds bound) {
  const Clock::time_point deadline = Clock::now() + bound;
  UdpProbeResult result;
  const UniqueFd fd(::socket(address.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  const auto *target = reinterpret_cast<const sockaddr *>(&address.address);
  if (!fd.Valid() || ::connect(fd.Get(), target, address.length) != 0 ||
      ::send(fd.Get(), "", 0, MSG_NOSIGNAL) != 0) {
    result.error = errno;
    result.outcome = result.error == ECONNREFUSED ? UdpProbe::kRefused : UdpProbe::kFailed;
    return result;
  }
  std::array<unsigned char, 16> answer{};
  int error = 0;
  const ssize_t got = ReceiveSome(fd.Get(), answer.data(), answer.size(), deadline, &error);
  if (got < 0 && error == ECONNREFUSED) {
    result.outcome = UdpProbe::kRefused;
    result.error = error;
    return result;
  }
  result.outcome = UdpProbe::kNoAnswer;
  return result;
}

}  // namespace tavo::tool
