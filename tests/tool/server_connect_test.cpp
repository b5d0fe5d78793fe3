// The network stages' helpers against sockets of the test's own on loopback.
#include "server_connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/free_port.h"
#include "unique_fd.h"

namespace tavo::net {
namespace {

// A TCP socket listening on 127.0.0.1 with a backlog of `backlog`; its port
// in *port.
UniqueFd Listener(int backlog, int *port) {
  // On success the caller owns the listening socket. On failure the descriptor is closed on
  // return, the result is invalid and *port stays untouched, so callers check Valid() before they
  // use the port.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  auto *generic = reinterpret_cast<sockaddr *>(&address);
  // The address leaves sin_port at zero, so bind lets the kernel choose a free port. getsockname
  // then writes that choice back into the same address through `generic`, so it must come after
  // bind and before the port is read.
  if (!fd.Valid() || ::bind(fd.Get(), generic, length) != 0 || ::listen(fd.Get(), backlog) != 0 ||
      ::getsockname(fd.Get(), generic, &length) != 0) {
    return UniqueFd();
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// ResolveServer takes a point in time rather than a duration, so this is computed anew for each
// call.
std::chrono::steady_clock::time_point SecondsAhead(int seconds) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

bool Resolves(const std::string &server, int port, bool udp,
              std::vector<ResolvedAddress> *addresses) {
  return ResolveServer(server, port, udp, SecondsAhead(5), addresses).outcome ==
         ResolveOutcome::kResolved;
}

// The checks are EXPECT because ASSERT cannot be used in a function that returns a value. After a
// failed lookup a default address goes back instead of an index into an empty vector.
ResolvedAddress Loopback(int port) {
  std::vector<ResolvedAddress> addresses;
  EXPECT_TRUE(Resolves("127.0.0.1", port, false, &addresses));
  EXPECT_EQ(addresses.size(), 1u);
  return addresses.empty() ? ResolvedAddress{} : addresses[0];
}

// One vector serves all the lookups on purpose: a size of 1 after the second call shows that the
// earlier result was replaced, not appended to.
TEST(ResolveServerTest, GivesNumericAddressesOrTheResolverError) {
  std::vector<ResolvedAddress> addresses;
  ASSERT_TRUE(Resolves("::1", 514, false, &addresses));
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0].text, "::1");
  ASSERT_TRUE(Resolves("127.0.0.1", 514, true, &addresses));
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0].text, "127.0.0.1");
  // A name goes through the resolving child and comes back the same.
  ASSERT_TRUE(Resolves("localhost", 514, false, &addresses));
  ASSERT_FALSE(addresses.empty());
  for (const ResolvedAddress &address : addresses) {
    EXPECT_TRUE(address.text == "127.0.0.1" || address.text == "::1") << address.text;
  }
  // The .invalid domain is reserved and never resolves. The vector still holds the addresses of
  // localhost here, so finding it empty afterwards proves that a failure clears it.
  const ResolveResult unknown =
      ResolveServer("no-such-host.invalid", 514, false, SecondsAhead(5), &addresses);
  EXPECT_EQ(unknown.outcome, ResolveOutcome::kFailed);
  EXPECT_NE(unknown.error, 0);
  EXPECT_TRUE(addresses.empty());
}

TEST(ConnectWithinTest, TellsConnectedRefusedAndNoAnswerApart) {
  int open = 0;
  const UniqueFd listening = Listener(8, &open);
  ASSERT_TRUE(listening.Valid());
  // Nothing calls accept: the kernel completes the handshake for a listening socket by itself, and
  // the connection waits in the queue.
  ConnectResult connected = ConnectWithin(Loopback(open), std::chrono::milliseconds(2000));
  EXPECT_EQ(connected.outcome, ConnectOutcome::kConnected);
  EXPECT_TRUE(connected.socket.Valid());

  const int closed = testing::FreePort("127.0.0.1", false);
  const ConnectResult refused = ConnectWithin(Loopback(closed), std::chrono::milliseconds(2000));
  EXPECT_EQ(refused.outcome, ConnectOutcome::kRefused);
  EXPECT_FALSE(refused.socket.Valid());

  // A listener whose queue is full answers no new connection: the kernel
  // drops its SYNs, so the connect waits until the bound.
  int full = 0;
  // Linux still queues one connection with a backlog of 0, so the first connect may succeed. The
  // loop therefore goes on until a connect fails, for at most four attempts of 300 ms each.
  const UniqueFd busy = Listener(0, &full);
  ASSERT_TRUE(busy.Valid());
  std::vector<ConnectResult> queued;
  ConnectResult last;
  for (int i = 0; i < 4; ++i) {
    last = ConnectWithin(Loopback(full), std::chrono::milliseconds(300));
    if (last.outcome != ConnectOutcome::kConnected) {
      break;
    }
    // Keeps the connected sockets open until the test ends, while later attempts meet the filled
    // queue.
    queued.push_back(std::move(last));
  }
  EXPECT_EQ(last.outcome, ConnectOutcome::kTimedOut);
  EXPECT_FALSE(last.socket.Valid());
}

}  // namespace
}  // namespace tavo::net
