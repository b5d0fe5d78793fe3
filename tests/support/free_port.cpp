#include "support/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "unique_fd.h"

namespace tavo::testing {

// Binds port 0 and reads back the port the kernel chose; the port is free
// again once the probe is closed.
int FreePort(const std::string &ip, bool udp) {
  const bool v6 = ip.find(':') != std::string::npos;
  const UniqueFd probe(::socket(v6 ? AF_INET6 : AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0));
  sockaddr_in6 in6{};
  sockaddr_in in4{};
  in6.sin6_family = AF_INET6;
  in4.sin_family = AF_INET;
  if (!probe.Valid() || inet_pton(v6 ? AF_INET6 : AF_INET, ip.c_str(),
                                  v6 ? static_cast<void *>(&in6.sin6_addr)
                                     : static_cast<void *>(&in4.sin_addr)) != 1) {
    return 0;
  }
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  auto *address = v6 ? reinterpret_cast<sockaddr *>(&in6) : reinterpret_cast<sockaddr *>(&in4);
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
  socklen_t length = v6 ? sizeof in6 : sizeof in4;
  if (::bind(probe.Get(), address, length) != 0 ||
      ::getsockname(probe.Get(), address, &length) != 0) {
    return 0;
  }
  return ntohs(v6 ? in6.sin6_port : in4.sin_port);
}

}  // namespace tavo::testing
