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

enum class ResolveOutcome { kResolved, kFailed, kTimedOut };

struct ResolveResult {
  ResolveOutcome outcome = ResolveOutcome::kFailed;
  int error = 0;  // getaddrinfo's code of a kFailed (for gai_strerror)
};

// The addresses of `server` for `port` over TCP (or UDP when `udp`), in the
// order getaddrinfo gives them, resolved by `deadline`. An address literal is
// read at once; a name is looked up in a child process, so that a name
// service that does not answer costs no more than the time to the deadline:
// then the child is killed and reaped, and the result is kTimedOut. Nothing
// of the lookup outlives the call. Any result but kResolved leaves
// `addresses` empty. Forks: for single-threaded programs (the tools).
ResolveResult ResolveServer(const std::string &server, int port, bool udp,
                            std::chrono::steady_clock::time_point deadline,
                            std::vector<ResolvedAddress> *addresses);

// What went wrong in one phrase: gai_strerror's text, or that no answer came
// in time.
//   kFailed, EAI_NONAME -> "Name or service not known"
//   kTimedOut           -> "no answer from the name service in time"
std::string ResolveFailureText(const ResolveResult &result);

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
