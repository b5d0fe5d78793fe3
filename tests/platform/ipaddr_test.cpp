// BlQUILIsv6IpAddrValid: plain textual IPv6 addresses only.
#include <gtest/gtest.h>

#include "tavo_platform.h"

namespace {

// Passes a table of texts to BlQUILIsv6IpAddrValid and compares the results only as zero or
// non-zero. Brackets, a zone, a prefix length, a leading space or a ninth group make an address
// invalid. Null must give zero.
TEST(Ipv6AddressTest, AcceptsOnlyPlainIpv6Text) {
  struct Case {
    const char *address;
    bool valid;
  };
  const Case cases[] = {
      {"::1", true},
      {"fe80::1", true},
      {"2001:db8::1", true},
      {"::ffff:192.0.2.1", true},
      {"1:2:3:4:5:6:7:8", true},
      {"127.0.0.1", false},
      {"localhost", false},
      {"", false},
      {"[::1]", false},
      {"fe80::1%eth0", false},
      {"::1/128", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {" ::1", false},
      {"2001:db8::g", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(BlQUILIsv6IpAddrValid(c.address) != 0, c.valid);
  }
  EXPECT_EQ(BlQUILIsv6IpAddrValid(nullptr), 0);
}

}  // namespace
