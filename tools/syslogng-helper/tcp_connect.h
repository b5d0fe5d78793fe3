// A TCP connection to the server, bounded in time.
#ifndef TAVO_SYSLOGNG_HELPER_TCP_CONNECT_H
#define TAVO_SYSLOGNG_HELPER_TCP_CONNECT_H

#include <chrono>
#include <string>

#include "unique_fd.h"

namespace tavo::helper {

// A socket connected to `server` (a name or address literal) at `port`,
// resolved by `deadline`, trying each of its addresses in getaddrinfo's order
// until one connects or `deadline` passes; an invalid descriptor when none did. The socket is
// close-on-exec and blocking, its sends and receives bounded by the time that
// was left when it connected.
UniqueFd ConnectTcp(const std::string &server, int port,
                    std::chrono::steady_clock::time_point deadline);

}  // namespace tavo::helper

#endif  // TAVO_SYSLOGNG_HELPER_TCP_CONNECT_H
