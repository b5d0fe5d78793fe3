// The tavo-syslog program on its own: exit statuses and messages of bad
// command lines, help, and the settings file through set and show. Nothing
// here runs a connection test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tool_run.h"

namespace tavo::testing {
namespace {

bool Exists(const std::string &path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

TEST(ToolCommandLineTest, BadArgumentsExitTwoWithOneLineAndTouchNothing) {
  TempDir dir;
  const std::string file = dir.File("settings");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "tavo-syslog: no command given (try --help)"},
      {{"frob"}, "tavo-syslog: 'frob' is not a command (try --help)"},
      {{"set", file, "--bogus"}, "tavo-syslog: --bogus: unknown option"},
      {{"set", file, "--server"}, "tavo-syslog: --server: needs a value"},
      {{"set", file, "--port", "abc"}, "tavo-syslog: --port: 'abc' is not a port number (1-65535)"},
      {{"apply", file, "--port", "70000"},
       "tavo-syslog: --port: '70000' is not a port number (1-65535)"},
      {{"set", file, "--format", "json"},
       "tavo-syslog: --format: 'json' is not a format (bsd or ietf)"},
      {{"test", "--tcp", "--udp"}, "tavo-syslog: --tcp and --udp: choose one transport"},
      {{"explain", file, "--facilities", "kern,kernel"},
       "tavo-syslog: --facilities: 'kernel' is not a facility name (kern, user, mail, daemon, "
       "auth, syslog, lpr, news, uucp, cron, authpriv, ftp, ntp, security, console, "
       "solaris-cron, local0..local7)"},
      {{"set", file, "--severities", "error"},
       "tavo-syslog: --severities: 'error' is not a severity name (emerg, alert, crit, err, "
       "warning, notice, info, debug)"},
      {{"show"}, "tavo-syslog: show: needs a settings FILE"},
      {{"service", "reload"}, "tavo-syslog: service: 'reload' is not start, stop or restart"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolResult result = RunTool(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.message + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(Exists(file)) << "a refused command line created the file";
  }
}

TEST(ToolCommandLineTest, HelpPrintsUsageAndExitsZero) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"-h"}, {"help"}, {"set", "f", "--help"}};
  for (const auto &args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("Usage: tavo-syslog COMMAND", 0), 0u) << result.out;
    for (const char *command : {"show FILE", "set FILE", "test [FILE]", "explain [FILE]",
                                "apply FILE", "service start|stop|restart"}) {
      EXPECT_TRUE(Holds(result.out, command)) << command;
    }
    EXPECT_EQ(result.err, "");
  }
}

TEST(ToolSettingsFileTest, SetThenShowRoundTrips) {
  TempDir dir;
  const std::string file = dir.File("settings");
  const struct {
    const char *name;
    std::vector<std::string> options;
    std::string shown;  // show's lines without the job's
  } steps[] = {
      {"a new file from an empty record",
       {"--server", "log.example", "--port", "514", "--udp", "--format", "ietf", "--facilities",
        "kern,local7", "--severities", "err,info"},
       "server: log.example\nport: 514\ntransport: udp\ntls: off\nformat: ietf\nca:\n"
       "facilities: kern,local7\nseverities: err,info\n"},
      {"one option changes one setting",
       {"--port", "6514"},
       "server: log.example\nport: 6514\ntransport: udp\ntls: off\nformat: ietf\nca:\n"
       "facilities: kern,local7\nseverities: err,info\n"},
      {"TLS with a CA path of blanks and quotes",
       {"--tcp", "--tls", "--ca", "/etc/my \"ca\" dir/ca.pem", "--format=bsd"},
       "server: log.example\nport: 6514\ntransport: tcp\ntls: on\nformat: bsd\n"
       "ca: /etc/my \"ca\" dir/ca.pem\nfacilities: kern,local7\nseverities: err,info\n"},
      {"empty lists clear the filters",
       {"--facilities", "", "--severities", "", "--no-tls", "--ca", ""},
       "server: log.example\nport: 6514\ntransport: tcp\ntls: off\nformat: bsd\nca:\n"
       "facilities:\nseverities:\n"},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<std::string> args = {"set", file};
    args.insert(args.end(), step.options.begin(), step.options.end());
    const ToolResult set = RunTool(args);
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, file + ": saved\n");

    const ToolResult show = RunTool({"show", file});
    ASSERT_EQ(show.status, 0) << show.err;
    const std::size_t job = show.out.find("job: ");
    ASSERT_NE(job, std::string::npos) << show.out;
    EXPECT_EQ(show.out.substr(0, job), step.shown);
    const std::string state = show.out.substr(job);
    EXPECT_TRUE(state == "job: running\n" || state == "job: stopped\n" || state == "job: unknown\n")
        << state;
  }
}

TEST(ToolSettingsFileTest, SetRefusesAFileThatDoesNotLoadAndKeepsIt) {
  const std::string complete =
      "server_addr=\"log.example\"\nserver_port=\"514\"\nserver_trans=\"tcp\"\n"
      "server_ssl=\"0\"\nserver_format=\"bsd\"\nserver_ca_path=\"\"\n"
      "server_facfilter=\"kern\"\nserver_sevfilter=\"err\"\n";
  // Each file lacks one required key (or all of them); a save would write the
  // keys that the load never read as empty values.
  const struct {
    const char *missing;
    std::string line;  // the line taken out; empty: the whole file is empty
  } cases[] = {
      {"server_addr", ""},
      {"server_port", "server_port=\"514\"\n"},
      {"server_trans", "server_trans=\"tcp\"\n"},
      {"server_ca_path", "server_ca_path=\"\"\n"},
      {"server_sevfilter", "server_sevfilter=\"err\"\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.missing);
    TempDir dir;
    const std::string file = dir.File("settings");
    std::string content = "# kept\n";
    if (!c.line.empty()) {
      content = complete;
      content.erase(content.find(c.line), c.line.size());
    }
    WriteFile(file, content);

    const ToolResult set = RunTool({"set", file, "--port", "1514"});
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(ReadFile(file), content) << "the refused file was changed";
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"settings"});
    EXPECT_TRUE(Holds(set.err, std::string("Key (") + c.missing + ") not found in " + file))
        << set.err;
    EXPECT_TRUE(Holds(set.err, file + ": the settings are incomplete")) << set.err;
    EXPECT_EQ(set.out, "");

    const ToolResult show = RunTool({"show", file});
    EXPECT_EQ(show.status, 1);
    EXPECT_EQ(show.out, "");
  }
}

TEST(ToolSettingsFileTest, ShowAndTestRefuseWhatIsNoSettingsFile) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"show", dir.File("missing")}, dir.File("missing") + ": No such file or directory"},
      {{"test", dir.File("missing")}, dir.File("missing") + ": No such file or directory"},
      {{"explain", dir.File("missing")}, dir.File("missing") + ": No such file or directory"},
      {{"show", dir.Path()}, dir.Path() + ": not a regular file"},
      {{"set", dir.Path(), "--port", "514"}, dir.Path() + ": not a regular file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolResult result = RunTool(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tavo-syslog: " + c.message + "\n");
    EXPECT_EQ(result.out, "");
  }
  EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
}  // namespace tavo::testing
