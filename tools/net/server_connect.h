// Reaching the server: resolving its name and a TCP connection with a bounded
// wait. explain's network stages and the helper's tls-verify both use it.
#ifndef TAVO_NET_SERVER_CONNECT_H
#define TAVO_NET_SERVER_CONNECT_H

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace tavo::net {

struct ResolvedAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string text;  // the address in its numeric form, e.g. 127.0.0.1 or ::1
};

// The addresses of `server` for `port` over TCP (or UDP when `udp`), in the
// order getaddrinfo gives them. Returns 0, or getaddrinfo's error code (for
// gai_strerror) with `addresses` empty.
int ResolveServer(const std::string &server, int port, bool udp,
                  std::vector<ResolvedAddress> *addresses);

enum class ConnectOutcome { kConnected, kRefused, kTimedOut, kFailed };

struct ConnectResult {
  ConnectOutcome outcome = ConnectOutcome::kFailed;
  int error = 0;    // errno of a failure
  UniqueFd socket;  // the connected, blocking socket when kConnected
};

// Connects to `address` over TCP, waiting at most `bound` for the answer.
// A connected socket is handed back in blocking mode, with send and receive
// timeouts of `bound`.
ConnectResult ConnectWithin(const ResolvedAddress &address, std::chrono::milliseconds bound);

}  // namespace tavo::net

#endif  // TAVO_NET_SERVER_CONNECT_H
