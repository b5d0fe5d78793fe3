/*
 * Opens a TCP connection to a server, trying its resolved addresses in order until one connects,
 * with name resolution and the attempts sharing one deadline.
 */
#include "tcp_connect.h"

#include <utility>
#include <vector>

#include "server_connect.h"

namespace tavo::helper {

UniqueFd ConnectTcp(const std::string &server, int port,
                    std::chrono::steady_clock::time_point deadline) {
  std::vector<net::ResolvedAddress> addresses;
  if (net::ResolveServer(server, port, false, deadline, &addresses).outcome !=
      net::ResolveOutcome::kResolved) {
    return {};
  }
  for (const net::ResolvedAddress &address : addresses) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    // An attempt may use all the time left: when 2 of 5 seconds are spent, the next address gets
    // 3.
    net::ConnectResult result = net::ConnectWithin(address, left);
    if (result.outcome == net::ConnectOutcome::kConnected) {
      return std::move(result.socket);
    }
  }
  return {};
}

}  // namespace tavo::helper
