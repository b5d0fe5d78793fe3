// Textual IPv6 address check.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "tavo_platform.h"

// inet_pton accepts exactly the plain textual forms: no brackets, zone index or
// prefix length, and a dotted IPv4 tail only where IPv6 allows one.
int BlQUILIsv6IpAddrValid(const char *address) {
  if (address == nullptr) {
    return 0;
  }
  in6_addr parsed{};
  return ::inet_pton(AF_INET6, address, &parsed) == 1 ? 1 : 0;
}
