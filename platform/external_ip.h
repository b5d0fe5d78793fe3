// Choosing the device's external address from its routing tables and its
// interfaces' addresses, without sending any traffic.
#ifndef TAVO_PLATFORM_EXTERNAL_IP_H
#define TAVO_PLATFORM_EXTERNAL_IP_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::platform {

// One address of one interface, as the interface listing gives it.
struct InterfaceAddress {
  std::string interface;
  std::string address;  // textual IPv4 or IPv6, without zone or prefix length
  bool up = false;
  bool loopback = false;
};

// The external address among `addresses` (in listing order), given the text of
// /proc/net/route as `ipv4Routes` and of /proc/net/ipv6_route as `ipv6Routes`
// (either may be empty, e.g. when IPv6 is off).
//
// A usable address is a global one (not unspecified, loopback, link-local or
// multicast; private and unique-local ranges count as global) of an interface
// that is up and not a loopback. The interfaces of the default routes are
// tried in turn, IPv4 routes before IPv6 ones and a lower metric first; the
// first usable address on one of them wins, one of the route's family before
// one of the other family. Without such an address, the first usable address
// of the listing wins. Nothing when no address is usable. A default route is
// one that is up, not a reject route, with an all-zero destination and prefix
// length 0; lines that do not parse are skipped.
std::optional<std::string> SelectExternalAddress(std::string_view ipv4Routes,
                                                 std::string_view ipv6Routes,
                                                 const std::vector<InterfaceAddress> &addresses);

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_EXTERNAL_IP_H
