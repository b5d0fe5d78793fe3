// The configuration texts, compared whole against what the scripts wrote:
// every transport, format and address family, the filters of the client job,
// and the quoting of outside text.
#include "syslogng/config_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "syslogng/config_string.h"

namespace tavo::syslogng {
namespace {

// `text` with each "@CA@" replaced by `path`.
std::string WithCa(std::string text, const std::string &path) {
  for (std::size_t at = text.find("@CA@"); at != std::string::npos; at = text.find("@CA@", at)) {
    text.replace(at, 4, path);
    // Resuming after the inserted path means a `path` that itself contains "@CA@" is not expanded
    // again, which would keep the loop from ending.
    at += path.size();
  }
  return text;
}

// The texts of the test daemon and of the client job both carry this line right after their header
// comment, so a change of the global options in one generator alone breaks the tests of the other.
constexpr char kOptions[] =
    "options { use-dns(no); dns-cache(no); chain-hostnames(no); stats-level(1); };\n";

// Serves the cases in which the local source is not what varies; in the filter test it accounts
// for the unix-dgram("/dev/log") line of the expected text.
const LocalSource kDevLog = LocalSource::Socket("/dev/log");

// Eighteen cases: three transports, two formats and three kinds of server. A row spells out the
// destination block after its first line, and the loop adds the header, options, source and log
// statement around it, so the comparison covers order and blanks too. The format picks the driver,
// network() for bsd and syslog() for ietf, and ip-protocol(6) belongs to the rows with ipType "6".
TEST(TestDaemonConfigTest, EveryTransportFormatAndFamily) {
  testing::TempDir dir;
  const std::string ca = dir.File("ca.pem");
  // The content is no certificate, yet the TLS rows expect success: generating the text does not
  // depend on a CA that can be parsed.
  testing::WriteFile(ca, "x");
  const struct {
    const char *transport;  // tls: tcp with TLS on
    const char *format;
    const char *server;
    const char *ipType;
    const char *driver;  // the destination block after its first line
  } cases[] = {
      {"tcp", "bsd", "192.0.2.10", "4",
       "  network(\"192.0.2.10\" port(514) transport(\"tcp\") time-reopen(1));\n};\n"},
      {"tcp", "bsd", "2001:db8::10", "6",
       "  network(\"2001:db8::10\" port(514) transport(\"tcp\") ip-protocol(6) "
       "time-reopen(1));\n};\n"},
      {"tcp", "bsd", "log.example.test", "4",
       "  network(\"log.example.test\" port(514) transport(\"tcp\") time-reopen(1));\n};\n"},
      {"tcp", "ietf", "192.0.2.10", "4",
       "  syslog(\"192.0.2.10\" port(514) transport(\"tcp\") time-reopen(1));\n};\n"},
      {"tcp", "ietf", "2001:db8::10", "6",
       "  syslog(\"2001:db8::10\" port(514) transport(\"tcp\") ip-protocol(6) "
       "time-reopen(1));\n};\n"},
      {"tcp", "ietf", "log.example.test", "4",
       "  syslog(\"log.example.test\" port(514) transport(\"tcp\") time-reopen(1));\n};\n"},
      {"udp", "bsd", "192.0.2.10", "4",
       "  network(\"192.0.2.10\" port(514) transport(\"udp\") time-reopen(1));\n};\n"},
      {"udp", "bsd", "2001:db8::10", "6",
       "  network(\"2001:db8::10\" port(514) transport(\"udp\") ip-protocol(6) "
       "time-reopen(1));\n};\n"},
      {"udp", "bsd", "log.example.test", "4",
       "  network(\"log.example.test\" port(514) transport(\"udp\") time-reopen(1));\n};\n"},
      {"udp", "ietf", "192.0.2.10", "4",
       "  syslog(\"192.0.2.10\" port(514) transport(\"udp\") time-reopen(1));\n};\n"},
      {"udp", "ietf", "2001:db8::10", "6",
       "  syslog(\"2001:db8::10\" port(514) transport(\"udp\") ip-protocol(6) "
       "time-reopen(1));\n};\n"},
      {"udp", "ietf", "log.example.test", "4",
       "  syslog(\"log.example.test\" port(514) transport(\"udp\") time-reopen(1));\n};\n"},
      {"tls", "bsd", "192.0.2.10", "4",
       "  network(\"192.0.2.10\" port(514) transport(\"tls\") time-reopen(1)\n    "
       "tls(ca-file(\"@CA@\") peer-verify(required-trusted)));\n};\n"},
      {"tls", "bsd", "2001:db8::10", "6",
       "  network(\"2001:db8::10\" port(514) transport(\"tls\") ip-protocol(6) time-reopen(1)\n    "
       "tls(ca-file(\"@CA@\") peer-verify(required-trusted)));\n};\n"},
      {"tls", "bsd", "log.example.test", "4",
       "  network(\"log.example.test\" port(514) transport(\"tls\") time-reopen(1)\n    "
       "tls(ca-file(\"@CA@\") peer-verify(required-trusted)));\n};\n"},
      {"tls", "ietf", "192.0.2.10", "4",
       "  syslog(\"192.0.2.10\" port(514) transport(\"tls\") time-reopen(1)\n    "
       "tls(ca-file(\"@CA@\") peer-verify(required-trusted)));\n};\n"},
      {"tls", "ietf", "2001:db8::10", "6",
       "  syslog(\"2001:db8::10\" port(514) transport(\"tls\") ip-protocol(6) time-reopen(1)\n    "
       "tls(ca-file(\"@CA@\") peer-verify(required-trusted)));\n};\n"},
      {"tls", "ietf", "log.example.test", "4",
       "  syslog(\"log.example.test\" port(514) transport(\"tls\") time-reopen(1)\n    "
       "tls(ca-file(\"@CA@\") peer-verify(required-trusted)));\n};\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.transport) + " " + c.format + " " + c.server);
    // "tls" is a label of this table, not a transport of the settings. It becomes transport "tcp"
    // with the TLS flag "1", and the generator has to turn that pair back into transport("tls").
    const bool tls = std::string(c.transport) == "tls";
    // The port goes in as "0514" and must come out as port(514). The CA path is passed in the tcp
    // and udp rows as well, where the expected text has no tls() part, so a path left over while
    // TLS is off must have no effect.
    const DestinationSettings settings{
        c.server, "0514", tls ? "tcp" : c.transport, tls ? "1" : "0", ca, c.format, c.ipType};
    // The flags of the source follow the format of the destination: syslog-protocol for ietf,
    // expect-hostname for bsd.
    const std::string flags =
        std::string(c.format) == "ietf" ? "flags(syslog-protocol)" : "flags(expect-hostname)";
    const std::string expected =
        std::string(
            "@version: 3.38\n"
            "# Written by syslog_test.sh start; rewritten at each start.\n") +
        kOptions + "source s_tavo_test { unix-stream(\"/run/tavo/in.sock\" " + flags +
        " keep-hostname(yes) perm(0600)); };\n" + "destination d_tavo_internet {\n" +
        WithCa(c.driver, ca) + "log { source(s_tavo_test); destination(d_tavo_internet); };\n";
    std::string text;
    // EXPECT instead of ASSERT lets the remaining rows run after a mismatch; the trace above names
    // the row that failed.
    EXPECT_EQ(TestDaemonConfig(settings, "/run/tavo/in.sock", "", &text), std::nullopt);
    EXPECT_EQ(text, expected);
  }
}

// An empty internal log path leaves the block out. With a path, the text must be the same one with
// the block appended, so adding the log may not change anything before it.
TEST(TestDaemonConfigTest, TheDaemonsOwnAccountGoesIntoItsFile) {
  const DestinationSettings settings{"127.0.0.1", "514", "tcp", "0", "", "bsd", "4"};
  std::string without;
  ASSERT_EQ(TestDaemonConfig(settings, "/in.sock", "", &without), std::nullopt);
  std::string with;
  ASSERT_EQ(TestDaemonConfig(settings, "/in.sock", "/run/t \"x\"/internal.log", &with),
            std::nullopt);
  // The quotes in the path must arrive escaped, as \"x\". The template ends in a backslash and an
  // "n" in the configuration text, which syslog-ng itself reads as a line feed; a real line feed
  // at that place would fail the comparison.
  EXPECT_EQ(with, without +
                      "source s_tavo_internal { internal(); };\n"
                      "destination d_tavo_internal {\n"
                      "  file(\"/run/t \\\"x\\\"/internal.log\" flush-lines(1) perm(0600)\n"
                      "    template(\"${R_UNIXTIME} ${LEVEL} ${MSG}\\n\"));\n"
                      "};\n"
                      "log { source(s_tavo_internal); destination(d_tavo_internal); };\n");
  std::string block;
  // The block produced alone must equal the tail byte for byte, so the two ways to get it cannot
  // drift apart.
  ASSERT_EQ(InternalLogBlock("/run/t \"x\"/internal.log", &block), std::nullopt);
  EXPECT_EQ(with, without + block);
}

TEST(TestDaemonConfigTest, ARefusalWritesNothing) {
  // The first row has good paths and a port one below the range; the others have good settings and
  // a single bad path, so the message shows which argument was refused.
  const struct {
    const char *name;
    DestinationSettings settings;
    std::string socket;
    std::string internalLog;
    Refusal expected;
  } cases[] = {
      {"a refused setting",
       {"127.0.0.1", "0", "tcp", "0", "", "bsd", "4"},
       "/in.sock",
       "/internal.log",
       "port: must be a decimal number from 1 to 65535"},
      {"a socket path with a line feed",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", "4"},
       "/in\n.sock",
       "",
       "the input socket path cannot be written"},
      {"an internal log path with a line feed",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", "4"},
       "/in.sock",
       "/internal\n.log",
       "the internal log path cannot be written"},
      {"a relative internal log path",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", "4"},
       "/in.sock",
       "internal.log",
       "the internal log path cannot be written"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The preset value reveals a generator that writes part of the text before a later check
    // refuses: the output may change only on success.
    std::string text = "untouched";
    EXPECT_EQ(TestDaemonConfig(c.settings, c.socket, c.internalLog, &text), c.expected);
    EXPECT_EQ(text, "untouched");
  }
}

// The expected text is `head`, the same for all rows, followed by the row's own part. The settings
// carry no address family here, so ip-protocol(6) in the "::1" row must be derived from the
// server.
TEST(ClientJobConfigTest, TheFiltersAndTheDerivedIpType) {
  testing::TempDir dir;
  // The name brings a double quote, a backslash and a backtick into a path of an existing file,
  // the three characters that need escaping in a configuration string.
  const std::string ca = dir.File("my \"ca\" \\x `HOME` .pem");
  testing::WriteFile(ca, "x");
  const std::string head =
      std::string(
          "@version: 3.38\n"
          "# Written by syslog_client.sh from the client settings; rewritten at each "
          "start.\n") +
      kOptions +
      "source s_tavo_local { unix-dgram(\"/dev/log\" perm(0666) flags(no-multi-line)); };\n";
  // What every destination of the job ends in: its disk buffer.
  const std::string queue =
      "\n    persist-name(\"tavo_server\")"
      "\n    disk-buffer(reliable(yes) disk-buf-size(67108864) mem-buf-size(1048576)"
      "\n      dir(\"/var/lib/job\")));\n};\n";
  // With both lists empty there is neither a filter statement nor a reference to one in the log
  // path; one entry in either list brings in both.
  const std::string plainLog = "log { source(s_tavo_local); destination(d_tavo_server); };\n";
  const std::string filteredLog =
      "log { source(s_tavo_local); filter(f_tavo_select); destination(d_tavo_server); };\n";
  // The escaped form is written by hand rather than taken from ConfigString, so an error there
  // cannot hide itself. The directory part is not escaped, so the row needs a temporary directory
  // whose path has none of these characters.
  const std::string quotedCa = "\"" + dir.File("my \\\"ca\\\" \\\\x ``HOME`` .pem") + "\"";
  // List entries keep the order given: {"local3", "kern"} becomes facility(local3, kern). Entries
  // within a list are alternatives, while the two lists are joined with "and", so a message must
  // match both.
  const struct {
    const char *name;
    ClientJobSettings settings;
    std::string rest;  // the text after the source line
  } cases[] = {
      {"tcp bsd, no filter",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {}, {}},
       "destination d_tavo_server {\n"
       "  network(\"127.0.0.1\" port(514) transport(\"tcp\") time-reopen(5)" +
           queue + plainLog},
      {"udp ietf, an IPv6 server connects over IPv6",
       {"::1", "00514", "udp", "0", "", "ietf", {}, {}},
       "destination d_tavo_server {\n"
       "  syslog(\"::1\" port(514) transport(\"udp\") ip-protocol(6) time-reopen(5)" +
           queue + plainLog},
      {"TLS by name, the CA path quoted",
       {"localhost", "6514", "tcp", "1", ca, "bsd", {}, {}},
       "destination d_tavo_server {\n"
       "  network(\"localhost\" port(6514) transport(\"tls\") time-reopen(5)\n"
       "    tls(ca-file(" +
           quotedCa + ") peer-verify(required-trusted))" + queue + plainLog},
      {"facility list only",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {"local3", "kern"}, {}},
       "destination d_tavo_server {\n"
       "  network(\"127.0.0.1\" port(514) transport(\"tcp\") time-reopen(5)" +
           queue + "filter f_tavo_select { facility(local3, kern); };\n" + filteredLog},
      {"severity list only",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {}, {"err", "warning"}},
       "destination d_tavo_server {\n"
       "  network(\"127.0.0.1\" port(514) transport(\"tcp\") time-reopen(5)" +
           queue + "filter f_tavo_select { level(err, warning); };\n" + filteredLog},
      {"both lists",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {"local3"}, {"err", "warning"}},
       "destination d_tavo_server {\n"
       "  network(\"127.0.0.1\" port(514) transport(\"tcp\") time-reopen(5)" +
           queue + "filter f_tavo_select { facility(local3) and level(err, warning); };\n" +
           filteredLog},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    // The buffer size "64" is in MiB: 64 * 1048576 gives the 67108864 bytes in `queue`.
    EXPECT_EQ(ClientJobConfig(c.settings, kDevLog, {"/var/lib/job", "64"}, &text), std::nullopt);
    EXPECT_EQ(text, head + c.rest);
  }
}

// From the journal, each entry's line feeds, carriage returns and NUL bytes
// become spaces before the filter; nothing names a socket.
TEST(ClientJobConfigTest, TheJournalSourceMakesEachEntryOneLine) {
  // Backslashes pass through two readers: four in this literal are two in the configuration, and
  // syslog-ng's string parsing leaves one for the regular expression, [\r\n\x00]. flags(global)
  // replaces all matches in a message, not just the first.
  const std::string source =
      "source s_tavo_local { systemd-journal(read-old-records(no)); };\n"
      "rewrite r_tavo_one_line { subst(\"[\\\\r\\\\n\\\\x00]\", \" \", value(\"MESSAGE\") "
      "flags(global)); };\n";
  const struct {
    const char *name;
    ClientJobSettings settings;
    std::string logPath;
  } cases[] = {
      {"no filter",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {}, {}},
       "log { source(s_tavo_local); rewrite(r_tavo_one_line); destination(d_tavo_server); };\n"},
      {"filtered",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {"local3"}, {"err"}},
       "log { source(s_tavo_local); rewrite(r_tavo_one_line); filter(f_tavo_select); "
       "destination(d_tavo_server); };\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    // A refusal ends the test here, since the checks below need a finished text: on one shorter
    // than `logPath` the subtraction would wrap around and substr would throw.
    ASSERT_EQ(ClientJobConfig(c.settings, LocalSource::Journal(), {"/var/lib/job", "64"}, &text),
              std::nullopt);
    // One search for the joined pieces also proves that they are adjacent: options, source,
    // rewrite, then the destination, with nothing in between.
    EXPECT_NE(text.find(std::string(kOptions) + source + "destination d_tavo_server {"),
              std::string::npos)
        << text;
    // The log path must be the very end of the text, with the rewrite ahead of the filter.
    EXPECT_EQ(text.substr(text.size() - c.logPath.size()), c.logPath);
    EXPECT_EQ(text.find("unix-dgram"), std::string::npos);
  }
}

// The buffer's size in bytes from its MiB text, at the bounds and with the
// leading zeros a decimal text may have; the directory quoted as a string.
TEST(ClientJobConfigTest, TheDiskBufferSizeAndDirectory) {
  // The settings stay fixed and valid, so the buffer is the one thing that varies.
  const ClientJobSettings settings{"127.0.0.1", "514", "tcp", "0", "", "bsd", {}, {}};
  // The largest size, 4096 * 1048576 = 4294967296, is one more than an unsigned 32-bit number can
  // hold, so the product needs a wider type. "0016" must be read as decimal: 16 MiB are 16777216
  // bytes, while an octal reading would give 14 MiB.
  const struct {
    const char *name;
    JobBuffer buffer;
    std::string expected;  // a line of the configuration
  } cases[] = {
      {"the smallest", {"/var/lib/job", "1"}, "disk-buf-size(1048576) "},
      {"the largest", {"/var/lib/job", "4096"}, "disk-buf-size(4294967296) "},
      {"leading zeros", {"/var/lib/job", "0016"}, "disk-buf-size(16777216) "},
      {"a quoted directory", {"/var/lib/my \"job\"", "64"}, "dir(\"/var/lib/my \\\"job\\\"\")"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    ASSERT_EQ(ClientJobConfig(settings, kDevLog, c.buffer, &text), std::nullopt);
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    // Equal first and last positions mean that the block was not written twice.
    EXPECT_EQ(text.find("disk-buffer("), text.rfind("disk-buffer(")) << "one disk buffer";
  }
}

// Several rows have more than one fault, and the expected message is that of the check that comes
// first: settings, facilities, severities, socket path, buffer directory, buffer size. The first
// row has a bad server, an unknown facility and a size of 0, and must report the server.
// Reordering the checks in the generator breaks these rows.
TEST(ClientJobConfigTest, RefusalsInTheScriptsOrder) {
  // One message covers each way a size can be wrong: outside 1 to 4096, empty, or with a sign, a
  // blank or a unit. The twenty nines exceed even 64 bits, so an overflow during conversion must
  // end in this refusal and not in a wrapped value.
  const Refusal badSize =
      "TAVO_CLIENT_BUFFER_MIB: the disk buffer size must be a whole number of MiB from 1 to 4096";
  const struct {
    const char *name;
    ClientJobSettings settings;
    LocalSource source;
    JobBuffer buffer;
    Refusal expected;
  } cases[] = {
      {"the settings before the filters",
       {"x`HOME`y", "514", "tcp", "0", "", "bsd", {"bogus"}, {}},
       kDevLog,
       {"/var/lib/job", "0"},
       "server: not a host name, IPv4 address or IPv6 address (without brackets)"},
      {"TLS over udp",
       {"127.0.0.1", "514", "udp", "1", "/etc/hostname", "bsd", {}, {}},
       kDevLog,
       {"/var/lib/job", "64"},
       "TLS: only with transport tcp, not udp"},
      {"the facilities before the severities",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {"local3", ""}, {"warn"}},
       kDevLog,
       {"/var/lib/job", "64"},
       "facility filter: an empty entry (a comma too many in the list)"},
      {"the severities",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {"local3"}, {"err", "ERR"}},
       kDevLog,
       {"/var/lib/job", "64"},
       "severity filter: unknown severity \"ERR\" (known: emerg alert crit err warning notice "
       "info debug)"},
      {"the socket before the buffer",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {}, {}},
       LocalSource::Socket("/dev/\x1b"),
       {"/var/lib/\n", "0"},
       "the log socket path cannot be written"},
      {"an empty socket path",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {}, {}},
       LocalSource::Socket(""),
       {"/var/lib/job", "64"},
       "the log socket path cannot be written"},
      {"the buffer directory before its size",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {}, {}},
       kDevLog,
       {"/var/lib/\n", "0"},
       "the buffer directory path cannot be written"},
      {"a size of 0",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {}, {}},
       kDevLog,
       {"/var/lib/job", "0"},
       badSize},
      {"a size above the largest",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {}, {}},
       kDevLog,
       {"/var/lib/job", "4097"},
       badSize},
      {"an empty size",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {}, {}},
       kDevLog,
       {"/var/lib/job", ""},
       badSize},
      {"a size with a unit",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {}, {}},
       kDevLog,
       {"/var/lib/job", "64M"},
       badSize},
      {"a signed size",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {}, {}},
       kDevLog,
       {"/var/lib/job", "+64"},
       badSize},
      {"a size with a blank",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {}, {}},
       kDevLog,
       {"/var/lib/job", " 64"},
       badSize},
      {"a size too long for a number",
       {"127.0.0.1", "514", "tcp", "0", "", "bsd", {}, {}},
       kDevLog,
       {"/var/lib/job", "99999999999999999999"},
       badSize},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "untouched";
    EXPECT_EQ(ClientJobConfig(c.settings, c.source, c.buffer, &text), c.expected);
    EXPECT_EQ(text, "untouched");
  }
}

// The function answers for any text and refuses nothing: a bracketed "[::1]" is no IPv6 literal
// and gets "4", as do a name and the empty string.
TEST(JobIpTypeTest, SixForAnIpv6LiteralOnly) {
  const struct {
    const char *server;
    const char *ipType;
  } cases[] = {{"::1", "6"},       {"2001:db8::1", "6"}, {"127.0.0.1", "4"},
               {"localhost", "4"}, {"[::1]", "4"},       {"", "4"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(JobIpType(c.server), c.ipType);
  }
}

// The settings are good in all rows, so a refusal can come only from the name or the time. The
// name goes into the configuration unquoted, which is why a brace in it is refused; an absent
// time-reopen is accepted, and 100000 is the first value with six digits.
TEST(DestinationBlockTest, TheNameAndTimeReopenAreChecked) {
  const DestinationSettings good{"127.0.0.1", "514", "tcp", "0", "", "bsd", "4"};
  const struct {
    const char *name;
    std::string destination;
    std::optional<int> timeReopen;
    Refusal expected;
  } cases[] = {
      {"a good name", "d_x1", std::nullopt, std::nullopt},
      {"an empty name", "", std::nullopt, "destination: bad destination name"},
      {"a name with a brace", "d_x {", std::nullopt, "destination: bad destination name"},
      {"a negative time-reopen", "d_x", -1, "destination: bad time-reopen"},
      {"a time-reopen of six digits", "d_x", 100000, "destination: bad time-reopen"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "untouched";
    EXPECT_EQ(DestinationBlock(c.destination, good, c.timeReopen, &text), c.expected);
    // Checks both directions at once: the text stays as preset exactly when a refusal is expected,
    // and has to change otherwise.
    EXPECT_EQ(text == "untouched", c.expected.has_value());
  }
}

// A double quote and a backslash get a backslash in front, and a backtick is doubled because
// syslog-ng substitutes names between single backticks, even inside strings. Bytes of UTF-8 text
// pass unchanged, while control characters, DEL included, are refused and not escaped.
TEST(ConfigStringTest, EscapesQuotesBackslashesAndBackticks) {
  // Without escaping, the backslash in the "end\" row would swallow the closing quote, and the row
  // starting with a quote would end the string early and add statements of its own. The NUL row
  // passes a length of 3, as the literal would otherwise stop after "a".
  const struct {
    std::string text;
    Refusal refused;
    std::string quoted;
  } cases[] = {
      {"/etc/ca.pem", std::nullopt, "\"/etc/ca.pem\""},
      {"", std::nullopt, "\"\""},
      {"my \"ca\" \\x `HOME` .pem", std::nullopt, "\"my \\\"ca\\\" \\\\x ``HOME`` .pem\""},
      {"end\\", std::nullopt, "\"end\\\\\""},
      {"\"); }; x(\"", std::nullopt, "\"\\\"); }; x(\\\"\""},
      {"\\n\\t", std::nullopt, "\"\\\\n\\\\t\""},
      {"``", std::nullopt, "\"````\""},
      {"caf\xc3\xa9", std::nullopt, "\"caf\xc3\xa9\""},
      {"a\nb", "a control character cannot be written into the configuration", "untouched"},
      {"a\rb", "a control character cannot be written into the configuration", "untouched"},
      {std::string("a\0b", 3), "a control character cannot be written into the configuration",
       "untouched"},
      {"a\x7f", "a control character cannot be written into the configuration", "untouched"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // A refused row expects this very value back, so a failure may not leave a half-quoted string
    // behind.
    std::string quoted = "untouched";
    EXPECT_EQ(ConfigString(c.text, &quoted), c.refused);
    EXPECT_EQ(quoted, c.quoted);
  }
}

}  // namespace
}  // namespace tavo::syslogng
