// explain's port probes against servers of the test's own on loopback, one
// for each way a server can meet what a plain syslog client sends.
#include "tavo-syslog/port_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server_connect.h"
#include "support/free_port.h"
#include "unique_fd.h"

namespace tavo::tool {
namespace {

using std::chrono::milliseconds;

// What a server does with each connection once bytes arrive.
enum class Behaviour {
  kSilent,      // reads and says nothing
  kClose,       // closes
  kReset,       // resets (linger 0)
  kTlsAlert,    // answers with a TLS alert record, as a TLS server does
  kPlainReply,  // answers with a line of text and closes
};

// Accepts connections on 127.0.0.1 in a thread of its own until it goes
// away, treating each as `behaviour` says.
class Server {
 public:
  explicit Server(Behaviour behaviour) : behaviour_(behaviour) {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    auto *generic = reinterpret_cast<sockaddr *>(&address);
    if (listener_.Valid() && ::bind(listener_.Get(), generic, length) == 0 &&
        ::listen(listener_.Get(), 8) == 0 &&
        ::getsockname(listener_.Get(), generic, &length) == 0) {
      port_ = ntohs(address.sin_port);
      thread_ = std::thread([this] { Serve(); });
    }
  }
  ~Server() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  int Port() const { return port_; }

 private:
  void Serve() {
    std::vector<UniqueFd> kept;
    while (!stop_) {
      pollfd entry{listener_.Get(), POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) {
        continue;
      }
      UniqueFd connection(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.Valid()) {
        continue;
      }
      pollfd data{connection.Get(), POLLIN, 0};
      if (::poll(&data, 1, 2000) <= 0) {
        continue;
      }
      // Everything that came, so that a close is a close and not a reset.
      std::array<char, 512> first{};
      static_cast<void>(::recv(connection.Get(), first.data(), first.size(), 0));
      Answer(connection.Get());
      if (behaviour_ == Behaviour::kSilent || behaviour_ == Behaviour::kTlsAlert) {
        kept.push_back(std::move(connection));
      }
    }
  }

  void Answer(int fd) const {
    static constexpr unsigned char kAlert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x46};
    switch (behaviour_) {
      case Behaviour::kReset: {
        const linger now{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        break;
      }
      case Behaviour::kTlsAlert:
        static_cast<void>(::send(fd, kAlert, sizeof kAlert, MSG_NOSIGNAL));
        break;
      case Behaviour::kPlainReply:
        static_cast<void>(::send(fd, "no\n", 3, MSG_NOSIGNAL));
        break;
      case Behaviour::kSilent:
      case Behaviour::kClose:
        break;
    }
  }

  Behaviour behaviour_;
  UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

net::ResolvedAddress Loopback(int port, bool udp) {
  std::vector<net::ResolvedAddress> addresses;
  EXPECT_EQ(
      net::ResolveServer("127.0.0.1", port, udp,
                         std::chrono::steady_clock::now() + std::chrono::seconds(5), &addresses)
          .outcome,
      net::ResolveOutcome::kResolved);
  return addresses.empty() ? net::ResolvedAddress{} : addresses[0];
}

TEST(PortProbeTest, TellsAPlainPortFromOneThatSpeaksTls) {
  const struct {
    const char *name;
    Behaviour behaviour;
    PlainProbe probe;
    bool speaksTls;
  } cases[] = {
      {"silent", Behaviour::kSilent, PlainProbe::kSilent, false},
      {"closes", Behaviour::kClose, PlainProbe::kClosed, false},
      {"resets", Behaviour::kReset, PlainProbe::kReset, false},
      {"TLS alert", Behaviour::kTlsAlert, PlainProbe::kAnswered, true},
      {"plain reply", Behaviour::kPlainReply, PlainProbe::kAnswered, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Server server(c.behaviour);
    ASSERT_NE(server.Port(), 0);
    const net::ResolvedAddress address = Loopback(server.Port(), false);
    net::ConnectResult connection = net::ConnectWithin(address, milliseconds(2000));
    ASSERT_EQ(connection.outcome, net::ConnectOutcome::kConnected);
    EXPECT_EQ(ProbeWithEmptyLines(connection.socket.Get(), milliseconds(500)), c.probe);
    EXPECT_EQ(PortSpeaksTls(address, "localhost", milliseconds(2000)), c.speaksTls);
  }
}

TEST(PortProbeTest, AClosedUdpPortIsRefusedAndAnOpenOneSilent) {
  const int closed = testing::FreePort("127.0.0.1", true);
  EXPECT_EQ(ProbeUdpPort(Loopback(closed, true), milliseconds(2000)).outcome, UdpProbe::kRefused);

  const UniqueFd open(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  auto *generic = reinterpret_cast<sockaddr *>(&address);
  ASSERT_EQ(::bind(open.Get(), generic, length), 0);
  ASSERT_EQ(::getsockname(open.Get(), generic, &length), 0);
  EXPECT_EQ(ProbeUdpPort(Loopback(ntohs(address.sin_port), true), milliseconds(300)).outcome,
            UdpProbe::kNoAnswer);
  // What arrived is the empty datagram, which a syslog server keeps as no
  // message.
  std::array<char, 16> datagram{};
  EXPECT_EQ(::recv(open.Get(), datagram.data(), datagram.size(), MSG_DONTWAIT), 0);
}

}  // namespace
}  // namespace tavo::tool
