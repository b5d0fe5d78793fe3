// The settings checks, one table each, with the texts the scripts print.
#include "syslogng/settings_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tavo::syslogng {
namespace {

constexpr char kBadServer[] =
    "server: not a host name, IPv4 address or IPv6 address (without brackets)";
constexpr char kUnspecified[] = "server: the unspecified address (0.0.0.0 or ::) names no server";
constexpr char kNumericName[] =
    "server: a name that ends in a number is read as an IPv4 address (127.1, 0x7f000001, "
    "010.0.0.1): give four decimal numbers 0-255 or a host name";
constexpr char kBadPort[] = "port: must be a decimal number from 1 to 65535";
constexpr char kBadTls[] = "TLS: must be 1 (on) or 0 (off)";

TEST(CheckServerTest, NamesWhatIsWrong) {
  const struct {
    const char *server;
    Refusal expected;
  } cases[] = {
      {"127.0.0.1", std::nullopt},
      {"::1", std::nullopt},
      {"localhost", std::nullopt},
      {"", "server: no server address was given"},
      {"[::1]", kBadServer},
      {"my_host", kBadServer},
      {"0.0.0.0", kUnspecified},
      {"::", kUnspecified},
      {"::0", kUnspecified},
      {"0:0::0", kUnspecified},
      {"::ffff:0.0.0.0", kUnspecified},
      {"0x7f000001", kNumericName},
      {"0x7f.0x0.0x0.0x1", kNumericName},
      {"127.1", kNumericName},
      {"017700000001", kNumericName},
      {"2130706433", kNumericName},
      {"0x7f000001.", kBadServer},
      {"127.1.", kBadServer},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(CheckServer(c.server), c.expected);
  }
}

// Leading zeros count towards a limit of five characters: 00514 gives 514, but 000080 is refused
// although 80 is in range. Parsing does not stop at the first odd character, so "80 " and 1e3 are
// refused rather than read as 80 and 1.
TEST(CheckPortTest, DigitsOnlyFrom1To65535) {
  const struct {
    const char *port;
    std::optional<int> number;
  } cases[] = {
      {"514", 514},
      {"1", 1},
      {"65535", 65535},
      {"00514", 514},
      {"0080", 80},
      {"0", std::nullopt},
      {"00000", std::nullopt},
      {"65536", std::nullopt},
      {"99999", std::nullopt},
      {"-1", std::nullopt},
      {"+80", std::nullopt},
      {"80 ", std::nullopt},
      {" 80", std::nullopt},
      {"1e3", std::nullopt},
      {"0x50", std::nullopt},
      {"", std::nullopt},
      {"000080", std::nullopt},
      {"00000000000000000080", std::nullopt},
      {"514); }; x(", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("port '") + c.port + "'");
    EXPECT_EQ(PortNumber(c.port), c.number);
    // Both functions must draw the line at the same place: for 65536, PortNumber has no value and
    // CheckPort returns the port text.
    EXPECT_EQ(CheckPort(c.port), c.number ? Refusal() : Refusal(kBadPort));
  }
}

// The match is exact: TCP, an empty value and 01 are refused, so the checks neither fold case nor
// read the TLS flag as a number.
TEST(CheckChoiceTest, OnlyTheFixedWords) {
  const struct {
    const char *name;
    Refusal (*check)(const std::string &);
    const char *value;
    Refusal expected;
  } cases[] = {
      {"transport", CheckTransport, "tcp", std::nullopt},
      {"transport", CheckTransport, "udp", std::nullopt},
      {"transport", CheckTransport, "", "transport: must be tcp or udp"},
      {"transport", CheckTransport, "TCP", "transport: must be tcp or udp"},
      {"transport", CheckTransport, "tls", "transport: must be tcp or udp"},
      {"TLS", CheckTls, "0", std::nullopt},
      {"TLS", CheckTls, "1", std::nullopt},
      {"TLS", CheckTls, "2", kBadTls},
      {"TLS", CheckTls, "", kBadTls},
      {"TLS", CheckTls, "01", kBadTls},
      {"format", CheckFormat, "bsd", std::nullopt},
      {"format", CheckFormat, "ietf", std::nullopt},
      {"format", CheckFormat, "", "format: must be bsd or ietf"},
      {"format", CheckFormat, "BSD", "format: must be bsd or ietf"},
      {"format", CheckFormat, "rfc5424", "format: must be bsd or ietf"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " '" + c.value + "'");
    EXPECT_EQ(c.check(c.value), c.expected);
  }
}

// With TLS off a relative or an empty path passes. A flag of 2 is refused even with a good file,
// so the flag is settled before the path counts.
TEST(CheckCaFileTest, AnAbsoluteReadableRegularFileWithTlsOn) {
  testing::TempDir dir;
  const std::string ca = dir.File("ca.pem");
  testing::WriteFile(ca, "x");
  ASSERT_EQ(::mkdir(dir.File("dir.pem").c_str(), 0700), 0);
  // Opening a fifo for reading normally blocks until a writer comes, so a check that opened the
  // path before looking at its type could hang here.
  ASSERT_EQ(::mkfifo(dir.File("fifo.pem").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(ca.c_str(), dir.File("link.pem").c_str()), 0);
  // This file exists, so its refusal comes from the line feed in the name and not from a missing
  // file.
  testing::WriteFile(dir.File("new\nline.pem"), "x");
  // The NUL row passes the length 7, since the string would otherwise end at the NUL and become
  // "/etc/". The DEL row names a file that was not created, yet the control character is what must
  // be reported, so the bytes are judged before the file is looked for.
  const struct {
    const char *name;
    std::string tls;
    std::string path;
    Refusal expected;
  } cases[] = {
      {"a file", "1", ca, std::nullopt},
      {"a link to a file", "1", dir.File("link.pem"), std::nullopt},
      {"TLS off: not checked", "0", "relative.pem", std::nullopt},
      {"TLS off, no path", "0", "", std::nullopt},
      {"a bad TLS flag", "2", ca, kBadTls},
      {"no path", "1", "", "CA file: TLS is on but no CA certificate file was given"},
      {"a line feed", "1", dir.File("new\nline.pem"),
       "CA file: the path holds a control character"},
      {"a DEL byte", "1", ca + "\x7f", "CA file: the path holds a control character"},
      {"a NUL byte", "1", std::string("/etc/\0x", 7),
       "CA file: the path holds a control character"},
      {"relative", "1", "ca.pem", "CA file: the path must be absolute"},
      {"missing", "1", dir.File("missing.pem"), "CA file: no regular file at the given path"},
      {"a directory", "1", dir.File("dir.pem"), "CA file: no regular file at the given path"},
      {"a fifo", "1", dir.File("fifo.pem"), "CA file: no regular file at the given path"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckCaFile(c.tls, c.path), c.expected);
  }
}

TEST(CheckCaFileTest, AnUnreadableFileIsRefused) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads every file";
  }
  testing::TempDir dir;
  const std::string ca = dir.File("ca.pem");
  testing::WriteFile(ca, "x");
  // Mode 0 takes read permission from the owner too. The file is still a regular one at an
  // absolute path, so only its readability is left to refuse.
  ASSERT_EQ(::chmod(ca.c_str(), 0), 0);
  EXPECT_EQ(CheckCaFile("1", ca), Refusal("CA file: the file is not readable"));
  EXPECT_EQ(CaPathProblemOf(ca), CaPathProblem::kUnreadable);
}

// Type 4 goes with a host name as well as an IPv4 address, but 6 needs an IPv6 literal, so
// localhost with 6 is refused. The server is checked here too: an empty or bracketed one gets the
// server texts, not an IP type text.
TEST(CheckIpTypeTest, SixForAnIpv6LiteralOnly) {
  const struct {
    const char *ipType;
    const char *server;
    Refusal expected;
  } cases[] = {
      {"4", "127.0.0.1", std::nullopt},
      {"4", "localhost", std::nullopt},
      {"6", "::1", std::nullopt},
      {"6", "127.0.0.1", "IP type: 6 is only for an IPv6 server address"},
      {"6", "localhost", "IP type: 6 is only for an IPv6 server address"},
      {"4", "::1", "IP type: 4 was given for an IPv6 server address"},
      {"", "127.0.0.1", "IP type: must be 4 or 6"},
      {"5", "127.0.0.1", "IP type: must be 4 or 6"},
      {"4", "", "server: no server address was given"},
      {"4", "[::1]", kBadServer},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.ipType) + " for '" + c.server + "'");
    EXPECT_EQ(CheckIpType(c.ipType, c.server), c.expected);
  }
}

TEST(CheckTlsTransportTest, TlsOverTcpOnly) {
  EXPECT_EQ(CheckTlsTransport("1", "tcp"), std::nullopt);
  EXPECT_EQ(CheckTlsTransport("0", "udp"), std::nullopt);
  EXPECT_EQ(CheckTlsTransport("1", "udp"), Refusal("TLS: only with transport tcp, not udp"));
}

TEST(CheckSettingsTest, ReportsTheFirstRefusedValue) {
  testing::TempDir dir;
  const std::string ca = dir.File("ca.pem");
  // Rows with TLS on that must get past the CA file check need an existing, readable file.
  testing::WriteFile(ca, "x");
  const DestinationSettings good{"127.0.0.1", "514", "tcp", "0", "", "bsd", "4"};
  const struct {
    const char *name;
    DestinationSettings settings;
    Refusal expected;
  } cases[] = {
      {"good", good, std::nullopt},
      {"good TLS", {"localhost", "6514", "tcp", "1", ca, "ietf", "4"}, std::nullopt},
      {"good IPv6", {"::1", "514", "udp", "0", "", "ietf", "6"}, std::nullopt},
      {"everything wrong",
       {"", "0", "x", "2", "", "x", "x"},
       "server: no server address was given"},
      {"port before transport", {"127.0.0.1", "0", "x", "0", "", "bsd", "4"}, kBadPort},
      {"transport before TLS",
       {"127.0.0.1", "514", "x", "2", "", "bsd", "4"},
       "transport: must be tcp or udp"},
      {"CA file before format",
       {"127.0.0.1", "514", "tcp", "1", "", "x", "4"},
       "CA file: TLS is on but no CA certificate file was given"},
      {"format before IP type",
       {"127.0.0.1", "514", "tcp", "0", "", "x", "6"},
       "format: must be bsd or ietf"},
      {"unspecified address before port", {"::", "0", "tcp", "0", "", "bsd", "6"}, kUnspecified},
      {"numeric name before IP type",
       {"0x7f000001", "514", "tcp", "0", "", "bsd", "6"},
       kNumericName},
      {"IP type before TLS over udp",
       {"127.0.0.1", "514", "udp", "1", ca, "bsd", "6"},
       "IP type: 6 is only for an IPv6 server address"},
      {"TLS over udp last",
       {"127.0.0.1", "514", "udp", "1", ca, "bsd", "4"},
       "TLS: only with transport tcp, not udp"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckSettings(c.settings), c.expected);
  }
}

TEST(HasControlByteTest, TheBytesBelowBlankAndDel) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    // Appending a char keeps byte 0 inside a string of three bytes instead of ending it. From 128
    // up the value is negative where char is signed, so a plain comparison with 0x20 would wrongly
    // take 0x80 for a control byte.
    const std::string text = std::string("a") + static_cast<char>(byte) + "b";
    EXPECT_EQ(HasControlByte(text), byte < 0x20 || byte == 0x7f);
  }
}

}  // namespace
}  // namespace tavo::syslogng
