// TAVOExternalIPGet: the address of the default route's interface, read from
// the kernel's routing tables in /proc and the interface listing.
#include "external_ip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "fd_io.h"
#include "tavo_platform.h"

namespace tavo::platform {
namespace {

constexpr const char *kIpv4RouteTable = "/proc/net/route";
constexpr const char *kIpv6RouteTable = "/proc/net/ipv6_route";

struct DefaultRoute {
  std::string_view interface;
  int family = AF_UNSPEC;
  unsigned long metric = 0;
};

// The lines of `text`, without their line feeds.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// The fields of `line`, separated by spaces and tabs.
std::vector<std::string_view> Fields(std::string_view line) {
  constexpr std::string_view kBlanks = " \t";
  std::vector<std::string_view> fields;
  for (size_t start = line.find_first_not_of(kBlanks); start != std::string_view::npos;) {
    const size_t end = std::min(line.find_first_of(kBlanks, start), line.size());
    fields.push_back(line.substr(start, end - start));
    start = line.find_first_not_of(kBlanks, end);
  }
  return fields;
}

// `text` as a whole number in `base`; nothing unless every character is a digit.
std::optional<unsigned long> Number(std::string_view text, int base) {
  unsigned long value = 0;
  const char *end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc() || next != end) {
    return std::nullopt;
  }
  return value;
}

bool IsUsableDefault(unsigned long flags) {
  return (flags & RTF_UP) != 0 && (flags & RTF_REJECT) == 0;
}

// A line of /proc/net/route: Iface Destination Gateway Flags RefCnt Use Metric
// Mask ..., the addresses and flags in hexadecimal, the metric in decimal. The
// header line does not parse.
std::optional<DefaultRoute> Ipv4DefaultRoute(std::string_view line) {
  const std::vector<std::string_view> fields = Fields(line);
  if (fields.size() < 8) {
    return std::nullopt;
  }
  const std::optional<unsigned long> destination = Number(fields[1], 16);
  const std::optional<unsigned long> flags = Number(fields[3], 16);
  const std::optional<unsigned long> metric = Number(fields[6], 10);
  const std::optional<unsigned long> mask = Number(fields[7], 16);
  if (!destination || !flags || !metric || !mask || *destination != 0 || *mask != 0 ||
      !IsUsableDefault(*flags)) {
    return std::nullopt;
  }
  return DefaultRoute{fields[0], AF_INET, *metric};
}

// A line of /proc/net/ipv6_route: destination, its prefix length, source, its
// prefix length, next hop, metric, reference count, use count, flags, device;
// all numbers in hexadecimal.
std::optional<DefaultRoute> Ipv6DefaultRoute(std::string_view line) {
  const std::vector<std::string_view> fields = Fields(line);
  if (fields.size() < 10) {
    return std::nullopt;
  }
  const std::string_view destination = fields[0];
  const bool anyDestination =
      destination.size() == 32 && destination.find_first_not_of('0') == std::string_view::npos;
  const std::optional<unsigned long> prefixLength = Number(fields[1], 16);
  const std::optional<unsigned long> metric = Number(fields[5], 16);
  const std::optional<unsigned long> flags = Number(fields[8], 16);
  if (!anyDestination || !prefixLength || !metric || !flags || *prefixLength != 0 ||
      !IsUsableDefault(*flags)) {
    return std::nullopt;
  }
  return DefaultRoute{fields[9], AF_INET6, *metric};
}

// The default routes of one table, lowest metric first (equal metrics keep
// table order).
template <typename Parse>
std::vector<DefaultRoute> DefaultRoutesOf(std::string_view table, Parse parse) {
  std::vector<DefaultRoute> routes;
  for (const std::string_view line : Lines(table)) {
    if (std::optional<DefaultRoute> route = parse(line)) {
      routes.push_back(*route);
    }
  }
  std::stable_sort(routes.begin(), routes.end(), [](const DefaultRoute &a, const DefaultRoute &b) {
    return a.metric < b.metric;
  });
  return routes;
}

// The family of `text` when it is a global address, AF_UNSPEC otherwise.
int GlobalFamily(const std::string &text) {
  in_addr ipv4{};
  if (::inet_pton(AF_INET, text.c_str(), &ipv4) == 1) {
    const uint32_t address = ntohl(ipv4.s_addr);
    const uint32_t firstOctet = address >> 24U;
    const bool global = firstOctet != 0 && firstOctet != 127 &&  // "this network", loopback
                        (address >> 16U) != 0xA9FEU &&           // 169.254/16 link-local
                        firstOctet < 224;                        // multicast, reserved
    return global ? AF_INET : AF_UNSPEC;
  }
  in6_addr ipv6{};
  if (::inet_pton(AF_INET6, text.c_str(), &ipv6) == 1) {
    const bool global = !IN6_IS_ADDR_UNSPECIFIED(&ipv6) && !IN6_IS_ADDR_LOOPBACK(&ipv6) &&
                        !IN6_IS_ADDR_LINKLOCAL(&ipv6) && !IN6_IS_ADDR_MULTICAST(&ipv6);
    return global ? AF_INET6 : AF_UNSPEC;
  }
  return AF_UNSPEC;
}

// Whether `address` belongs to the interface `interface`; an IPv4 alias label
// such as "eth0:1" belongs to "eth0".
bool IsOn(const InterfaceAddress &address, std::string_view interface) {
  const std::string_view name = address.interface;
  return name == interface ||
         (name.size() > interface.size() && name.compare(0, interface.size(), interface) == 0 &&
          name[interface.size()] == ':');
}

// Whether `address` is usable and of `family` (AF_UNSPEC: of either).
bool IsUsable(const InterfaceAddress &address, int family) {
  if (!address.up || address.loopback) {
    return false;
  }
  const int global = GlobalFamily(address.address);
  return global != AF_UNSPEC && (family == AF_UNSPEC || global == family);
}

// The first usable address of `family` on `interface` (any interface when
// `interface` is nothing).
const InterfaceAddress *FirstUsable(const std::vector<InterfaceAddress> &addresses,
                                    std::optional<std::string_view> interface, int family) {
  const auto found = std::find_if(addresses.begin(), addresses.end(), [&](const auto &address) {
    return (!interface || IsOn(address, *interface)) && IsUsable(address, family);
  });
  return found == addresses.end() ? nullptr : &*found;
}

const InterfaceAddress *FirstOnDefaultRoute(const std::vector<DefaultRoute> &routes,
                                            const std::vector<InterfaceAddress> &addresses) {
  for (const DefaultRoute &route : routes) {
    for (const int family : {route.family, AF_UNSPEC}) {
      if (const InterfaceAddress *found = FirstUsable(addresses, route.interface, family)) {
        return found;
      }
    }
  }
  return nullptr;
}

// The text of an IPv4 or IPv6 socket address; nothing for other families.
std::optional<std::string> AddressText(const sockaddr *address) {
  char text[INET6_ADDRSTRLEN] = {};
  // Copied out rather than cast, as the listing promises no alignment.
  if (address->sa_family == AF_INET) {
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, address, sizeof ipv4);
    if (::inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text) != nullptr) {
      return std::string(text);
    }
  } else if (address->sa_family == AF_INET6) {
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, address, sizeof ipv6);
    if (::inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text) != nullptr) {
      return std::string(text);
    }
  }
  return std::nullopt;
}

struct InterfaceListFree {
  void operator()(ifaddrs *list) const { ::freeifaddrs(list); }
};

// The IPv4 and IPv6 addresses of every interface, in the kernel's order.
// Empty when the listing cannot be had.
std::vector<InterfaceAddress> ListInterfaceAddresses() {
  ifaddrs *raw = nullptr;
  if (::getifaddrs(&raw) != 0) {
    return {};
  }
  const std::unique_ptr<ifaddrs, InterfaceListFree> list(raw);
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs *entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) {
      continue;
    }
    if (std::optional<std::string> text = AddressText(entry->ifa_addr)) {
      addresses.push_back({entry->ifa_name, std::move(*text), (entry->ifa_flags & IFF_UP) != 0,
                           (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
  }
  return addresses;
}

// The content of a routing table; empty when it cannot be read (e.g. no IPv6).
std::string ReadRouteTable(const char *path) {
  std::string table;
  static_cast<void>(ReadWholeFile(path, &table));
  return table;
}

}  // namespace

std::optional<std::string> SelectExternalAddress(std::string_view ipv4Routes,
                                                 std::string_view ipv6Routes,
                                                 const std::vector<InterfaceAddress> &addresses) {
  std::vector<DefaultRoute> routes = DefaultRoutesOf(ipv4Routes, Ipv4DefaultRoute);
  const std::vector<DefaultRoute> ipv6 = DefaultRoutesOf(ipv6Routes, Ipv6DefaultRoute);
  routes.insert(routes.end(), ipv6.begin(), ipv6.end());
  const InterfaceAddress *chosen = FirstOnDefaultRoute(routes, addresses);
  if (chosen == nullptr) {
    chosen = FirstUsable(addresses, std::nullopt, AF_UNSPEC);
  }
  if (chosen == nullptr) {
    return std::nullopt;
  }
  return chosen->address;
}

}  // namespace tavo::platform

char *TAVOExternalIPGet(void) {
  try {
    const std::string ipv4Routes = tavo::platform::ReadRouteTable(tavo::platform::kIpv4RouteTable);
    const std::string ipv6Routes = tavo::platform::ReadRouteTable(tavo::platform::kIpv6RouteTable);
    const std::optional<std::string> address = tavo::platform::SelectExternalAddress(
        ipv4Routes, ipv6Routes, tavo::platform::ListInterfaceAddresses());
    // strdup allocates with malloc, as the caller's free expects; null when
    // memory runs out.
    return address ? ::strdup(address->c_str()) : nullptr;
  } catch (...) {
    return nullptr;
  }
}
