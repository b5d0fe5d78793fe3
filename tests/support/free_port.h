// A loopback port for a test's own server.
#ifndef TAVO_TESTS_FREE_PORT_H
#define TAVO_TESTS_FREE_PORT_H

#include <string>

namespace tavo::testing {

// A port on the address literal `ip` (IPv4 or IPv6) that nothing is bound to
// at the moment, for UDP when `udp`, else TCP. 0 when none can be found.
int FreePort(const std::string &ip, bool udp);

}  // namespace tavo::testing

#endif  // TAVO_TESTS_FREE_PORT_H
