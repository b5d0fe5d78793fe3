// The server's kind: the servers of the scripts' tests, and the edges of the
// address literals that inet_pton decides.
#include "syslogng/server_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavo::syslogng {
namespace {

TEST(ServerKindOfTest, TakesLiteralsAndHostNamesOnly) {
  const std::string label64(64, 'a');
  std::string name254;
  for (int i = 0; i < 25; ++i) {
    name254 += "abcdefghi.";
  }
  name254 += "abcd";
  const std::string name253 = name254.substr(1);
  const std::string label63 = std::string(63, 'a') + ".example";
  const struct {
    std::string server;
    std::optional<ServerKind> kind;
  } cases[] = {
      // Accepted by the scripts' tests.
      {"127.0.0.1", ServerKind::kIpv4},
      {"0.0.0.0", ServerKind::kIpv4},
      {"255.255.255.255", ServerKind::kIpv4},
      {"::1", ServerKind::kIpv6},
      {"::", ServerKind::kIpv6},
      {"1::", ServerKind::kIpv6},
      {"2001:db8::1", ServerKind::kIpv6},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", ServerKind::kIpv6},
      {"::ffff:192.0.2.1", ServerKind::kIpv6},
      {"1:2:3:4:5:6:1.2.3.4", ServerKind::kIpv6},
      {"1:2:3:4:5:6:7::", ServerKind::kIpv6},
      {"localhost", ServerKind::kName},
      {"log-1.example.test", ServerKind::kName},
      {"1host.example", ServerKind::kName},
      {"a.b2", ServerKind::kName},
      {label63, ServerKind::kName},
      {name253, ServerKind::kName},
      // Refused by the scripts' tests.
      {"", std::nullopt},
      {"127.0.0.1\" port(1)); }; destination d_x { file(\"/x\"); };", std::nullopt},
      {"x`HOME`y", std::nullopt},
      {"host name", std::nullopt},
      {"host\nname", std::nullopt},
      {"[::1]", std::nullopt},
      {"fe80::1%lo", std::nullopt},
      {"1::2::3", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"-host.example", std::nullopt},
      {"host-.example", std::nullopt},
      {"my_host.example", std::nullopt},
      {"h\xc3\xb6st.example", std::nullopt},
      {label64 + ".example", std::nullopt},
      {name254, std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"010.0.0.1", std::nullopt},
      {"00.0.0.1", std::nullopt},
      {"127.1.1", std::nullopt},
      // More edges of the literals and the names.
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2.3.4", std::nullopt},
      {"1..2.3", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {std::string("1.2.3.4\0x", 9), std::nullopt},
      {":::1", std::nullopt},
      {"1:2:3:4:5:6:7:8::", std::nullopt},
      {"12345::1", std::nullopt},
      {"::01.2.3.4", std::nullopt},
      {"::1.2.3.4:1", std::nullopt},
      {"1:", std::nullopt},
      {":1", std::nullopt},
      {"g::1", std::nullopt},
      {"a.", std::nullopt},
      {".a", std::nullopt},
      {"a..b", std::nullopt},
      {"123", std::nullopt},
      {"host.123", std::nullopt},
      {"host.example.", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("server '" + c.server + "'");
    EXPECT_EQ(ServerKindOf(c.server), c.kind);
  }
}

TEST(ServerKindOfTest, TheLiteralPredicatesAgreeWithTheKind) {
  const struct {
    const char *text;
    bool ipv4, ipv6, name;
  } cases[] = {
      {"192.0.2.1", true, false, false},
      {"::1", false, true, false},
      {"localhost", false, false, true},
      {"1.2.3", false, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsIpv4Literal(c.text), c.ipv4);
    EXPECT_EQ(IsIpv6Literal(c.text), c.ipv6);
    EXPECT_EQ(IsHostName(c.text), c.name);
  }
}

}  // namespace
}  // namespace tavo::syslogng
