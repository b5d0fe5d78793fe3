// The server's kind: the servers of the scripts' tests, the edges of the
// address literals that inet_pton decides, and the numeric names and
// unspecified addresses that the C library's resolver reads as addresses.
#include "syslogng/server_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tavo::syslogng {
namespace {

// Checks how a server setting is sorted into IPv4 literal, IPv6 literal, host name or refusal.
// Fixed tables cover ServerKindOf, the three predicates beside it, and ServerProblemOf, which
// gives the reason for a refusal. The last test generates numeric spellings of addresses and asks
// the C library about each one, so that what the resolver would read as an address cannot pass as
// a name even if the tables lack it.
TEST(ServerKindOfTest, TakesLiteralsAndHostNamesOnly) {
  // One character over the 63 that DNS allows in a label; label63 below is the longest label that
  // still passes.
  const std::string label64(64, 'a');
  std::string name254;
  // Twenty-five pieces of ten characters and the final "abcd" make 254, one over the limit of 253.
  // The labels are short, so only the total length can cause the refusal. Cutting the first
  // character gives 253 and leaves each label valid.
  for (int i = 0; i < 25; ++i) {
    name254 += "abcdefghi.";
  }
  name254 += "abcd";
  const std::string name253 = name254.substr(1);
  const std::string label63 = std::string(63, 'a') + ".example";
  const struct {
    std::string server;
    // For names, the last label decides whether the text looks numeric: "host.123" and "host.0x1"
    // are refused, while "0x.example" passes. "a.0x1g" and "a.1e3" pass too, since g is no
    // hexadecimal digit and 1e3 has no 0x in front.
    std::optional<ServerKind> kind;
  } cases[] = {
      // Accepted by the scripts' tests.
      {"127.0.0.1", ServerKind::kIpv4},
      {"0.0.0.1", ServerKind::kIpv4},
      {"255.255.255.255", ServerKind::kIpv4},
      {"::1", ServerKind::kIpv6},
      {"1::", ServerKind::kIpv6},
      {"::ffff:0.0.0.1", ServerKind::kIpv6},
      {"2001:db8::1", ServerKind::kIpv6},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", ServerKind::kIpv6},
      {"::ffff:192.0.2.1", ServerKind::kIpv6},
      {"1:2:3:4:5:6:1.2.3.4", ServerKind::kIpv6},
      {"1:2:3:4:5:6:7::", ServerKind::kIpv6},
      {"localhost", ServerKind::kName},
      {"log-1.example.test", ServerKind::kName},
      {"1host.example", ServerKind::kName},
      {"a.b2", ServerKind::kName},
      {"0x.example", ServerKind::kName},
      {"a.0x1g", ServerKind::kName},
      {"a.1e3", ServerKind::kName},
      {"x7f000001", ServerKind::kName},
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
      // The unspecified addresses, in every spelling.
      {"0.0.0.0", std::nullopt},
      {"::", std::nullopt},
      {"::0", std::nullopt},
      {"0:0::0", std::nullopt},
      {"0::", std::nullopt},
      {"0:0:0:0:0:0:0:0", std::nullopt},
      {"::0.0.0.0", std::nullopt},
      {"::ffff:0.0.0.0", std::nullopt},
      {"::FFFF:0:0", std::nullopt},
      // Names that inet_aton reads as an address.
      {"0x7f000001", std::nullopt},
      {"0X7F000001", std::nullopt},
      {"0x7f.0x0.0x0.0x1", std::nullopt},
      {"0x7f.1", std::nullopt},
      {"127.1", std::nullopt},
      {"127.0.1", std::nullopt},
      {"017700000001", std::nullopt},
      {"2130706433", std::nullopt},
      {"0177.0.0.01", std::nullopt},
      {"0xffffffff", std::nullopt},
      {"0x", std::nullopt},
      {"host.0x1", std::nullopt},
      // Their trailing-dot spellings.
      {"0x7f000001.", std::nullopt},
      {"0x7f.0x0.0x0.0x1.", std::nullopt},
      {"127.1.", std::nullopt},
      {"127.0.0.1.", std::nullopt},
      {"2130706433.", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("server '" + c.server + "'");
    EXPECT_EQ(ServerKindOf(c.server), c.kind);
  }
}

// At most one predicate may hold for a text. "1.2.3" satisfies none: it has too few parts for a
// literal and its last label is a number, so it is no host name either.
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

TEST(ServerProblemOfTest, NamesWhatIsWrong) {
  const struct {
    const char *server;
    ServerProblem problem;
  } cases[] = {
      {"127.0.0.1", ServerProblem::kNone},
      {"::1", ServerProblem::kNone},
      {"log.example", ServerProblem::kNone},
      {"", ServerProblem::kEmpty},
      {"0.0.0.0", ServerProblem::kUnspecified},
      {"::", ServerProblem::kUnspecified},
      {"0:0::0", ServerProblem::kUnspecified},
      {"::ffff:0.0.0.0", ServerProblem::kUnspecified},
      {"0x7f000001", ServerProblem::kNumericName},
      {"0x7f.0x0.0x0.0x1", ServerProblem::kNumericName},
      {"127.1", ServerProblem::kNumericName},
      {"017700000001", ServerProblem::kNumericName},
      {"2130706433", ServerProblem::kNumericName},
      {"010.0.0.1", ServerProblem::kNumericName},
      {"256.0.0.1", ServerProblem::kNumericName},
      {"host.123", ServerProblem::kNumericName},
      {"0x7f000001.", ServerProblem::kMalformed},
      {"127.1.", ServerProblem::kMalformed},
      {"my_host.1", ServerProblem::kMalformed},
      {"[::1]", ServerProblem::kMalformed},
      {"0.0.0.0 ", ServerProblem::kMalformed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("server '") + c.server + "'");
    EXPECT_EQ(ServerProblemOf(c.server), c.problem);
  }
}

// Every spelling of an address in one to four parts, each part decimal,
// octal or hexadecimal, as inet_aton takes them.
std::vector<std::string> NumericSpellings(std::uint32_t address) {
  // Writes one part with the prefix that inet_aton uses to pick the base: 127 becomes 0177, 127 or
  // 0x7f. Zero becomes 00 in octal, which is still read as zero.
  const auto part = [](std::uint32_t value, int base) {
    std::ostringstream text;
    if (base == 8) {
      text << '0' << std::oct << value;
    } else if (base == 16) {
      text << "0x" << std::hex << value;
    } else {
      text << value;
    }
    return text.str();
  };
  const std::uint32_t a = address >> 24, b = (address >> 16) & 0xff, c = (address >> 8) & 0xff,
                      d = address & 0xff;
  // In the short forms the last part fills all the remaining bytes. For 0x7f000001 the decimal
  // spellings are 2130706433, 127.1, 127.0.1 and 127.0.0.1.
  const std::vector<std::vector<std::uint32_t>> splits = {
      {address}, {a, address & 0xffffff}, {a, b, address & 0xffff}, {a, b, c, d}};
  std::vector<std::string> spellings;
  for (const auto &parts : splits) {
    // One base serves all parts of a spelling, so mixed forms are not generated. Four splits,
    // three bases and the final dot or none give 24 spellings for each address.
    for (const int base : {8, 10, 16}) {
      std::string text;
      for (const std::uint32_t value : parts) {
        text += (text.empty() ? "" : ".") + part(value, base);
      }
      spellings.push_back(text);
      spellings.push_back(text + ".");
    }
  }
  return spellings;
}

// What the C library's own resolver reads as an address never passes as a
// host name: the numeric parse that getaddrinfo makes before any lookup, and
// inet_aton, on every spelling of a few addresses, loopback among them.
TEST(ServerKindOfTest, NoNameTheResolverReadsAsAnAddress) {
  for (const std::uint32_t address : {0x7f000001U, 0U, 0xffffffffU, 0x0a000001U, 0xc0000201U}) {
    for (const std::string &text : NumericSpellings(address)) {
      SCOPED_TRACE("server '" + text + "'");
      in_addr parsed{};
      addrinfo hints{};
      // With this flag getaddrinfo only parses the text and makes no lookup, so the test needs no
      // name server and a real host name simply fails.
      hints.ai_flags = AI_NUMERICHOST;
      addrinfo *list = nullptr;
      const bool numeric = ::getaddrinfo(text.c_str(), nullptr, &hints, &list) == 0;
      // The list belongs to the caller after a success and stays null otherwise; not every C
      // library accepts a null pointer in freeaddrinfo.
      if (list != nullptr) {
        ::freeaddrinfo(list);
      }
      if (numeric || ::inet_aton(text.c_str(), &parsed) != 0) {
        EXPECT_FALSE(IsHostName(text));
        EXPECT_NE(ServerKindOf(text), ServerKind::kName);
      }
      // Whatever passes reaches a host, not this one through an address
      // that names none.
      const std::optional<ServerKind> kind = ServerKindOf(text);
      if (kind && address == 0) {
        ADD_FAILURE() << "the unspecified address passed";
      }
    }
  }
}

}  // namespace
}  // namespace tavo::syslogng
