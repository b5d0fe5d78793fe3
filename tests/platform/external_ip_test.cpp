// The external address: the choice over fixture routing tables and interface
// listings, then TAVOExternalIPGet once on this machine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "external_ip.h"
#include "tavo_platform.h"

namespace {

using tavo::platform::InterfaceAddress;
using tavo::platform::SelectExternalAddress;

// /proc/net/route as the kernel writes it: a header, then one route per line
// with little-endian hexadecimal addresses. Flags 0003 = up, via a gateway.
constexpr const char *kIpv4Header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// An empty list gives a table with only its header, which is a different input from the empty text
// used for a missing table.
std::string Ipv4Table(const std::vector<std::string> &routes) {
  std::string table = kIpv4Header;
  for (const std::string &route : routes) {
    table += route + "\n";
  }
  return table;
}
// A default route has destination and mask both zero. The gateway's bytes read backwards: 0101A8C0
// is C0 A8 01 01, or 192.168.1.1. The metric is 100.
const std::string kEth1Default = "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0";
const std::string kEth0Subnet = "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0";

// /proc/net/ipv6_route lines: destination, prefix length, source, prefix
// length, next hop, metric, reference count, use count, flags, device.
constexpr const char *kIpv6Eth0Default =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth0\n";
// The unreachable default the kernel keeps on lo when no IPv6 route exists.
constexpr const char *kIpv6LoReject =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
// The prefix length is hexadecimal too: 40 is 64, so this is 2001:db8::/64 and no default route.
constexpr const char *kIpv6Eth0Subnet =
    "20010db8000000000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n";

// The two flags are, in order, whether the interface is up and whether it is a loopback.
InterfaceAddress Up(const char *interface, const char *address) {
  return {interface, address, true, false};
}
InterfaceAddress Down(const char *interface, const char *address) {
  return {interface, address, false, false};
}
InterfaceAddress Loopback(const char *address) { return {"lo", address, true, true}; }

const std::vector<InterfaceAddress> kTwoInterfaces = {
    // eth1's global IPv6 address comes before its IPv4 one.
    Loopback("127.0.0.1"),   Loopback("::1"),        Up("eth0", "192.168.0.10"),
    Up("eth0", "fe80::10"),  Up("eth1", "fe80::11"), Up("eth1", "2001:db8:1::11"),
    Up("eth1", "10.1.1.11"),
};

// The order of choice is the IPv4 default route, then the IPv6 one, then the first global address
// of an interface that is up. On a route's interface an address of the route's own family comes
// first, and one of the other family is taken only when there is none.
TEST(SelectExternalAddressTest, ChoosesByDefaultRouteThenFirstGlobal) {
  struct Case {
    const char *name;
    std::string ipv4Routes;
    std::string ipv6Routes;
    std::vector<InterfaceAddress> addresses;
    // Nothing means that no address qualifies, which is a valid outcome and not an error.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"IPv4 default route on eth1 while eth0 is listed first",
       Ipv4Table({kEth0Subnet, kEth1Default}), kIpv6LoReject, kTwoInterfaces, "10.1.1.11"},
      {"only an IPv6 default route: its interface's global IPv6 address, before its IPv4 and "
       "link-local ones",
       Ipv4Table({kEth0Subnet}),
       std::string(kIpv6Eth0Subnet) + kIpv6Eth0Default + kIpv6LoReject,
       {Loopback("127.0.0.1"), Up("eth1", "10.1.1.11"), Up("eth0", "fe80::10"),
        Up("eth0", "192.168.0.10"), Up("eth0", "2001:db8::10")},
       "2001:db8::10"},
      {"IPv4 default route wins over the IPv6 one",
       Ipv4Table({kEth1Default}),
       kIpv6Eth0Default,
       {Up("eth0", "2001:db8::10"), Up("eth1", "10.1.1.11")},
       "10.1.1.11"},
      {"lower metric wins though listed second",
       Ipv4Table({kEth1Default, "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t50\t00000000\t0\t0\t0"}),
       "",
       {Up("eth1", "10.1.1.11"), Up("wlan0", "10.2.2.2")},
       "10.2.2.2"},
      {"default route interface with no address of the route's family: its other one",
       Ipv4Table({kEth1Default}),
       "",
       {Up("eth0", "192.168.0.10"), Up("eth1", "2001:db8:1::11")},
       "2001:db8:1::11"},
      {"an IPv4 alias label belongs to its interface",
       Ipv4Table({kEth1Default}),
       "",
       {Up("eth0", "192.168.0.10"), Up("eth1:1", "10.1.1.12")},
       "10.1.1.12"},
      {"no default route: first global address, past loopback and link-local",
       Ipv4Table({}),
       kIpv6LoReject,
       {Loopback("127.0.0.1"), Loopback("::1"), Up("eth0", "169.254.3.4"), Up("eth0", "fe80::1"),
        Up("eth0", "fd00::5"), Up("eth1", "10.1.1.11")},
       "fd00::5"},
      {"no routing tables at all: first global address", "", "", kTwoInterfaces, "192.168.0.10"},
      {"default route interface is down: first global address of an up interface",
       Ipv4Table({kEth1Default}),
       "",
       {Down("eth0", "192.168.0.10"), Down("eth1", "10.1.1.11"), Up("eth2", "172.16.0.2")},
       "172.16.0.2"},
      {"a route that is not up is no default route",
       Ipv4Table({"eth1\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0"}), "",
       kTwoInterfaces, "192.168.0.10"},
      {"a reject route is no default route",
       Ipv4Table({"eth1\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0"}), "",
       kTwoInterfaces, "192.168.0.10"},
      {"0.0.0.0/1 is no default route",
       Ipv4Table({"eth1\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000080\t0\t0\t0"}), "",
       kTwoInterfaces, "192.168.0.10"},
      {"lines that do not parse are skipped",
       std::string("garbage\n\n") + Ipv4Table({"eth0\tzz\t0\t0003\t0\t0\t0\t00000000"}) +
           kEth1Default + "\n",
       "00 00 short\n", kTwoInterfaces, "10.1.1.11"},
      {"only loopback and link-local addresses",
       Ipv4Table({kEth1Default}),
       kIpv6Eth0Default,
       {Loopback("127.0.0.1"), Loopback("::1"), Up("eth1", "169.254.0.7"), Up("eth0", "fe80::1")},
       std::nullopt},
      {"a global address on a loopback interface does not count",
       "",
       "",
       {Loopback("10.9.9.9"), Down("eth0", "192.168.0.10")},
       std::nullopt},
      {"unspecified, multicast and unparseable addresses do not count",
       "",
       "",
       {Up("eth0", "0.0.0.0"), Up("eth0", "::"), Up("eth0", "ff02::1"), Up("eth0", "224.0.0.1"),
        Up("eth0", "not an address")},
       std::nullopt},
      {"no interfaces", Ipv4Table({kEth1Default}), kIpv6Eth0Default, {}, std::nullopt},
  };
  for (const Case &c : cases) {
    // Names the case in a failure message, since all of them share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SelectExternalAddress(c.ipv4Routes, c.ipv6Routes, c.addresses), c.expected);
  }
}

// inet_pton gives 0 for text that does not parse and -1 for a family it does not know; comparing
// with 1 turns both into false.
bool ParsesAs(const char *text, int family) {
  in6_addr parsed{};  // large enough for either family
  return ::inet_pton(family, text, &parsed) == 1;
}

TEST(ExternalIpGetTest, OnThisMachineGivesAFreeableGlobalAddressOrNull) {
  char *address = TAVOExternalIPGet();
  // Null is a proper answer on a machine with only loopback or link-local addresses, so the test
  // is skipped and does not fail.
  if (address == nullptr) {
    GTEST_SKIP() << "this machine has no global address";
  }
  // Copied before the free, because the trace and the checks below still need the text.
  const std::string text = address;
  std::free(address);  // NOLINT(cppcoreguidelines-no-malloc): the call's contract
  SCOPED_TRACE(text);
  const bool ipv4 = ParsesAs(text.c_str(), AF_INET);
  EXPECT_TRUE(ipv4 || ParsesAs(text.c_str(), AF_INET6));
  // rfind gives 0 only when the text starts with the prefix, so any other result, npos included,
  // passes. The family found above picks the prefix.
  EXPECT_NE(text.rfind(ipv4 ? "127." : "::1", 0), 0U) << "a loopback address";
}

}  // namespace
