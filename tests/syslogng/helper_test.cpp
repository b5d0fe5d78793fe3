// The helper program's command line and its subcommands' answers, in
// process: what goes to stdout and stderr, and the exit statuses. The rules
// behind the answers are tested in their own tables; these cases show that
// each subcommand reaches them and reports them as the scripts expect.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "command_io.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "syslogng/config_text.h"
#include "tavosyslogclient.h"

namespace tavo::helper {
namespace {

// Calls the helper's subcommands as plain functions and compares their exit status, stdout and
// stderr in full. RunCommandInProcess gives a command string streams and an environment made from
// a map, then gathers the results in an Answer. Option and number parsing are checked directly
// first, then wrong command lines, then each command with real settings. Expected configurations
// come from calling the syslogng functions with the same values, so these tests compare the
// command's plumbing and not the text itself.
struct Answer {
  int status = -1;
  std::string out;
  std::string err;
};

using Command = int (*)(const std::vector<std::string> &, CommandIo &);

// The command sees only the variables in the given map through this lookup, not those of the test
// process. The lambda holds the map by reference, which is enough because io is used only until
// the command returns; a command that kept the lookup for later would read a map that may be gone.
Answer RunCommandInProcess(Command command, const std::vector<std::string> &args,
                           const std::map<std::string, std::string> &environment = {}) {
  std::ostringstream out;
  std::ostringstream err;
  // An absent variable gives std::nullopt and a variable set to nothing gives "", so a command can
  // tell the two apart.
  CommandIo io{out, err, [&environment](const std::string &name) -> std::optional<std::string> {
                 const auto found = environment.find(name);
                 if (found == environment.end()) {
                   return std::nullopt;
                 }
                 return found->second;
               }};
  Answer answer;
  answer.status = command(args, io);
  answer.out = out.str();
  answer.err = err.str();
  return answer;
}

// Option names are passed to Parse without dashes but must be written with two of them: "port" and
// "-port" are refused like an unknown option. An option given as "" counts as given, so Get
// returns "" for it and std::nullopt for one left out.
TEST(OptionsTest, NameValuePairsGivenOnce) {
  const struct {
    std::vector<std::string> args;
    std::string error;  // empty: parsed
    std::optional<std::string> port;
  } cases[] = {
      {{}, "", std::nullopt},
      {{"--port", "514"}, "", "514"},
      {{"--port", ""}, "", ""},
      {{"--server", "a", "--port", "1"}, "", "1"},
      {{"--port"}, "--port: needs a value", std::nullopt},
      {{"--port", "1", "--port", "2"}, "--port: given twice", std::nullopt},
      {{"--frob", "1"}, "--frob: not an option of this command", std::nullopt},
      {{"port", "1"}, "port: not an option of this command", std::nullopt},
      {{"-port", "1"}, "-port: not an option of this command", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Options options;
    std::string error;
    // An empty error in the row doubles as the expected success, so a parse that succeeds must
    // also leave the error text empty.
    EXPECT_EQ(options.Parse(c.args, {"server", "port"}, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
    // After a refusal the values are not looked at; callers get no promise here about what a
    // failed Parse has already stored.
    if (c.error.empty()) {
      EXPECT_EQ(options.Get("port"), c.port);
    }
  }
}

// Both bounds belong to the range: 0 and 100 pass, 101 does not. Leading zeros do not switch to
// octal, so "0012" is 12. The long row of nines is larger than a signed 64-bit number can hold and
// must be refused, not wrapped into the range.
TEST(ParseDecimalTest, DigitsOnlyWithinTheBounds) {
  const struct {
    const char *text;
    std::optional<long long> value;
  } cases[] = {{"0", 0},
               {"12", 12},
               {"0012", 12},
               {"100", 100},
               {"101", std::nullopt},
               {"-1", std::nullopt},
               {"1e3", std::nullopt},
               {"", std::nullopt},
               {"12 ", std::nullopt},
               {"9999999999999999999", std::nullopt}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // -7 lies outside 0 to 100, so finding it afterwards proves that a refused text left the
    // output alone.
    long long value = -7;
    EXPECT_EQ(ParseDecimal(c.text, 0, 100, &value), c.value.has_value());
    EXPECT_EQ(value, c.value.value_or(-7));
  }
}

// One text answers several mistakes: a needed option left out, --log-socket and --log-source given
// together, and a --log-source other than journal.
constexpr char kClientConfigUsage[] =
    "tavo-syslogng: client-config: --settings FILE, --log-socket PATH or --log-source journal, "
    "--buffer-dir DIR and --buffer-mib MIB are needed\n";

// A wrong command line ends with kExitUsage, apart from kExitFailed for a well-formed one whose
// values or files are refused. Errors from option parsing come before the check for missing
// options: "--settings /f --log-socket" reports the missing value, although the buffer options are
// absent too.
TEST(HelperUsageTest, EveryCommandRefusesAWrongCommandLine) {
  const struct {
    const char *name;
    Command command;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"test-config",
       TestConfigCommand,
       {},
       "tavo-syslogng: test-config: --input-socket PATH is needed\n"},
      {"test-config",
       TestConfigCommand,
       {"--frob", "x"},
       "tavo-syslogng: test-config: --frob: not an option of this command\n"},
      {"client-config", ClientConfigCommand, {"--settings", "/f"}, kClientConfigUsage},
      {"client-config",
       ClientConfigCommand,
       {"--settings", "/f", "--log-socket", "/dev/log", "--buffer-dir", "/var/lib/job"},
       kClientConfigUsage},
      {"client-config",
       ClientConfigCommand,
       {"--settings", "/f", "--log-socket"},
       "tavo-syslogng: client-config: --log-socket: needs a value\n"},
      {"client-config",
       ClientConfigCommand,
       {"--settings", "/f", "--log-socket", "/dev/log", "--log-source", "journal", "--buffer-dir",
        "/var/lib/job", "--buffer-mib", "64"},
       kClientConfigUsage},
      {"client-config",
       ClientConfigCommand,
       {"--settings", "/f", "--log-source", "socket", "--buffer-dir", "/var/lib/job",
        "--buffer-mib", "64"},
       kClientConfigUsage},
#ifdef TAVO_HELPER_TLS_VERIFY
      {"tls-verify",
       TlsVerifyCommand,
       {"--port", "514", "--ca-file", "/ca"},
       "tavo-syslogng: tls-verify: --server S, --port N and --ca-file F are needed\n"},
      {"tls-verify",
       TlsVerifyCommand,
       {"--server", "h", "--port", "0", "--ca-file", "/ca"},
       "tavo-syslogng: tls-verify: --port needs 1 to 65535\n"},
      {"tls-verify",
       TlsVerifyCommand,
       {"--server", "h", "--port", "1", "--ca-file", "/ca", "--timeout-ms", "0"},
       "tavo-syslogng: tls-verify: --timeout-ms needs 1 to 60000\n"},
#endif
      {"pid-wait",
       PidWaitCommand,
       {"--pid", "x", "--timeout-ms", "1"},
       "tavo-syslogng: pid-wait: --pid needs a process id\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + ::testing::PrintToString(c.args));
    // No environment is passed, so each refusal has to come from the arguments alone.
    const Answer answer = RunCommandInProcess(c.command, c.args);
    EXPECT_EQ(answer.status, kExitUsage);
    // Stdout is where the configuration goes, so a refusal must leave it empty; a script that
    // redirects it would otherwise take the message for configuration text.
    EXPECT_EQ(answer.out, "");
    EXPECT_EQ(answer.err, c.err);
  }
}

// A complete set of variables for a plain TCP server without TLS. It names no CA file, so
// switching SYSLOGNG_CLIENT_SSL to 1 is enough to get a refusal. Tests copy it and change one
// variable, which ties each refusal to that change.
const std::map<std::string, std::string> kGoodEnvironment = {
    {"SYSLOGNG_CLIENT_IP", "127.0.0.1"},   {"SYSLOGNG_CLIENT_PORT", "514"},
    {"SYSLOGNG_CLIENT_TRANS_MODE", "tcp"}, {"SYSLOGNG_CLIENT_SSL", "0"},
    {"SYSLOGNG_CLIENT_FORMAT", "bsd"},     {"SYSLOGNG_CLIENT_IPTYPE", "4"}};

// The refusals are one line each and carry no program name in front, unlike the usage errors. With
// nothing set, several settings are missing, yet only the server is reported.
TEST(TestConfigCommandTest, PrintsTheConfigurationOrOneRefusal) {
  std::map<std::string, std::string> badPort = kGoodEnvironment;
  // Hexadecimal 0x50 would be port 80, but the port must be written in decimal digits.
  badPort["SYSLOGNG_CLIENT_PORT"] = "0x50";
  std::map<std::string, std::string> badTls = kGoodEnvironment;
  badTls["SYSLOGNG_CLIENT_SSL"] = "1";
  std::string expected;
  // These values repeat kGoodEnvironment field by field and must change together with it. ASSERT
  // stops the test here, because without the expected text the first row would compare against an
  // empty string.
  ASSERT_EQ(syslogng::TestDaemonConfig({"127.0.0.1", "514", "tcp", "0", "", "bsd", "4"},
                                       "/run/in.sock", "", &expected),
            std::nullopt);
  const struct {
    const char *name;
    std::map<std::string, std::string> environment;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"good settings", kGoodEnvironment, kExitOk, expected, ""},
      {"nothing set: an unset variable is empty",
       {},
       kExitFailed,
       "",
       "server: no server address was given\n"},
      {"a refused port", badPort, kExitFailed, "",
       "port: must be a decimal number from 1 to 65535\n"},
      {"TLS without a CA file", badTls, kExitFailed, "",
       "CA file: TLS is on but no CA certificate file was given\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer =
        RunCommandInProcess(TestConfigCommand, {"--input-socket", "/run/in.sock"}, c.environment);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.out, c.out);
    EXPECT_EQ(answer.err, c.err);
  }
}

// A settings file as the library saves it.
void SaveSettings(const std::string &path, const std::string &server,
                  const std::string &facilities) {
  // The numeric codes must match the words in the expected configurations of the test below:
  // transport 0 is "tcp", TLS 0 is "0" and format 1 is "ietf".
  TavoSyslogSetting record;
  record.ServerSet(server);
  record.PortSet(514);
  record.TransModeSet(0);
  record.SSLSet(0);
  record.FormatSet(1);
  record.CertPathSet("");
  record.FacilityStrSet(facilities);
  record.SeverityStrSet("");
  // A fatal assertion leaves only the function it stands in and requires that function to return
  // void. If saving fails, the calling test is marked as failed but goes on to its next line.
  ASSERT_EQ(record.SettingSave(path), 0);
}

// Each row goes the whole way from a settings file on disk through the command to its output. The
// file holds the filters as comma-separated strings, while ClientJobConfig takes lists, so a match
// also shows that the command splits them properly.
TEST(ClientConfigCommandTest, PrintsTheConfigurationOrOneReason) {
  testing::TempDir dir;
  const std::string good = dir.File("good.conf");
  const std::string ipv6 = dir.File("ipv6.conf");
  const std::string badFacility = dir.File("bad-facility.conf");
  SaveSettings(good, "127.0.0.1", "local3,kern");
  SaveSettings(ipv6, "::1", "");
  // The doubled comma yields an empty name between local3 and kern. The command must report it and
  // not drop it, since dropping it would hide a typing mistake in the filter.
  SaveSettings(badFacility, "127.0.0.1", "local3,,kern");
  std::string goodText;
  ASSERT_EQ(syslogng::ClientJobConfig(
                {"127.0.0.1", "514", "tcp", "0", "", "ietf", {"local3", "kern"}, {}},
                syslogng::LocalSource::Socket("/dev/log"), {"/var/lib/job", "64"}, &goodText),
            std::nullopt);
  std::string ipv6Text;
  // The saved facility string is empty and the expected list is {}. Splitting "" into one empty
  // name would instead bring the refusal for an empty entry.
  ASSERT_EQ(syslogng::ClientJobConfig({"::1", "514", "tcp", "0", "", "ietf", {}, {}},
                                      syslogng::LocalSource::Socket("/dev/log"),
                                      {"/var/lib/job", "64"}, &ipv6Text),
            std::nullopt);
  const struct {
    const char *name;
    std::string file;
    int status;
    std::string out;
    // Compared with all of stderr, so one unexpected extra line fails the row, including on
    // success.
    std::string lastErrLine;
  } cases[] = {
      {"good settings", good, kExitOk, goodText, ""},
      {"an IPv6 server connects over IPv6", ipv6, kExitOk, ipv6Text, ""},
      {"a refused facility list", badFacility, kExitFailed, "",
       "facility filter: an empty entry (a comma too many in the list)\n"},
      {"no settings file", dir.File("missing.conf"), kExitFailed, "",
       "settings: cannot load " + dir.File("missing.conf") + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = RunCommandInProcess(
        ClientConfigCommand, {"--settings", c.file, "--log-socket", "/dev/log", "--buffer-dir",
                              "/var/lib/job", "--buffer-mib", "64"});
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.out, c.out);
    EXPECT_EQ(answer.err, c.lastErrLine);
  }
  // The buffer size from the job's environment, refused after the settings.
  const Answer badSize = RunCommandInProcess(
      ClientConfigCommand, {"--settings", good, "--log-socket", "/dev/log", "--buffer-dir",
                            "/var/lib/job", "--buffer-mib", "64k"});
  // The option is present, so this is a refused value and not a usage error. "64k" starts with
  // digits but has a suffix, and the message names the environment variable, not --buffer-mib.
  EXPECT_EQ(badSize.status, kExitFailed);
  EXPECT_EQ(badSize.out, "");
  EXPECT_EQ(badSize.err,
            "TAVO_CLIENT_BUFFER_MIB: the disk buffer size must be a whole number of MiB from 1 to "
            "4096\n");
}

// The library would load each of these files (TLS off, TCP, port 514, BSD):
// the job refuses them instead of forwarding in a way nobody wrote, and says
// which key. A file it cannot read is refused at once, with why.
TEST(ClientConfigCommandTest, RefusesAFileThatDoesNotReadExactly) {
  testing::TempDir dir;
  // The starting file has TLS on and the ietf format, so a value that falls back to its default
  // would change the forwarding: "yes" for server_ssl would load as 0 and switch TLS off.
  const std::string exact =
      "server_addr=\"127.0.0.1\"\nserver_port=\"514\"\nserver_trans=\"tcp\"\n"
      "server_ssl=\"1\"\nserver_format=\"ietf\"\nserver_ca_path=\"/ca.pem\"\n"
      "server_facfilter=\"\"\nserver_sevfilter=\"\"\n";
  // Replaces one whole setting up to its line end and keeps the line break: with("server_ssl",
  // "yes") turns server_ssl="1" into server_ssl="yes". The key must be in the text, because a
  // failed find gives npos and replace then throws. The value goes in unescaped, so it must not
  // hold a quote or a line break.
  const auto with = [&exact](const std::string &key, const std::string &value) {
    std::string content = exact;
    const std::string::size_type start = content.find(key + "=\"");
    const std::string::size_type end = content.find('\n', start);
    return content.replace(start, end - start, key + "=\"" + value + "\"");
  };
  const std::string fifo = dir.File("fifo");
  // Opening a FIFO for reading normally waits until a writer appears, and none does here. The
  // command has to look at the kind of file first, or this row would hang. /dev/zero is the
  // matching case of a read that would not end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char *name;
    std::string content;  // empty: the path below is used as it is
    std::string path;
    std::string err;
  } cases[] = {
      {"TLS yes", with("server_ssl", "yes"), "",
       "server_ssl: \"yes\" cannot be read exactly: must be 0 or 1 (it would load as 0, TLS off)"},
      {"TLS 1 with a blank", with("server_ssl", "1 "), "",
       "server_ssl: \"1 \" cannot be read exactly: must be 0 or 1 (it would load as 0, TLS off)"},
      {"transport UDP", with("server_trans", "UDP"), "",
       "server_trans: \"UDP\" cannot be read exactly: must be tcp or udp (it would load as tcp)"},
      {"port 514abc", with("server_port", "514abc"), "",
       "server_port: \"514abc\" cannot be read exactly: must be decimal digits only, at most "
       "2147483647 (it would load as the number strtol reads from it)"},
      {"port -7", with("server_port", " -7"), "",
       "server_port: \" -7\" cannot be read exactly: must be decimal digits only, at most "
       "2147483647 (it would load as the number strtol reads from it)"},
      {"port beyond int", with("server_port", "18446744073709551615"), "",
       "server_port: \"18446744073709551615\" cannot be read exactly: must be decimal digits "
       "only, at most 2147483647 (it would load as the number strtol reads from it)"},
      {"format IETF", with("server_format", "IETF"), "",
       "server_format: \"IETF\" cannot be read exactly: must be bsd or ietf (it would load as "
       "bsd)"},
      {"a FIFO", "", fifo, "cannot be read: not a regular file (a FIFO)"},
      {"/dev/zero", "", "/dev/zero", "cannot be read: not a regular file (a character device)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = c.path;
    // Rows with content share one file name and write it anew each time. The FIFO and the device
    // skip the lenient load below, which could block on them or read without end.
    if (file.empty()) {
      file = dir.File("settings.conf");
      testing::WriteFile(file, c.content);
      // Shows that SettingLoad itself accepts the content, so the refusal that follows comes from
      // the command's stricter reading and not from a file the library could not load.
      TavoSyslogSetting lenient;
      ASSERT_EQ(lenient.SettingLoad(file), 0) << "the library loads it";
    }
    const Answer answer = RunCommandInProcess(
        ClientConfigCommand, {"--settings", file, "--log-socket", "/dev/log", "--buffer-dir",
                              "/var/lib/job", "--buffer-mib", "64"});
    EXPECT_EQ(answer.status, kExitFailed);
    EXPECT_EQ(answer.out, "");
    // The whole answer is one line: the settings prefix, the file, the reason and a line break.
    EXPECT_EQ(answer.err, "settings: " + file + ": " + c.err + "\n");
  }
}

#ifdef TAVO_HELPER_TLS_VERIFY
// Both rows expect a message about the CA file and none about the connection, so the CA file has
// to be examined before the network can decide the answer.
TEST(TlsVerifyCommandTest, RefusesBeforeAnyHandshake) {
  testing::TempDir dir;
  // This file can be read but holds no PEM block, which must be told apart from a file that cannot
  // be opened; the second row expects the system's error text for that.
  testing::WriteFile(dir.File("not-pem.pem"), "no certificate here\n");
  const std::string closed = std::to_string(testing::FreePort("127.0.0.1", false));
  const struct {
    const char *name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"a CA file without a certificate",
       {"--server", "127.0.0.1", "--port", closed, "--ca-file", dir.File("not-pem.pem")},
       "CA file: holds no PEM certificate\n"},
      {"no CA file",
       {"--server", "127.0.0.1", "--port", closed, "--ca-file", dir.File("missing.pem")},
       "CA file: the CA file " + dir.File("missing.pem") +
           " cannot be read: No such file or directory\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = RunCommandInProcess(TlsVerifyCommand, c.args);
    EXPECT_EQ(answer.status, kExitFailed);
    EXPECT_EQ(answer.out, "");
    EXPECT_EQ(answer.err, c.err);
  }
}
#endif

}  // namespace
}  // namespace tavo::helper
