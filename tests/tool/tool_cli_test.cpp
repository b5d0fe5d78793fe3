// The tavo-syslog program on its own: exit statuses and messages of bad
// command lines, help, and the settings file through set and show. Nothing
// here runs a connection test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tool_run.h"

namespace tavo::testing {
namespace {

// Uses lstat, so a symbolic link counts as existing even when its target does not. Any failure of
// the call counts as absent.
bool Exists(const std::string &path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Status 2 is kept for command lines that are refused as such. The tests below expect 1 when the
// command line is well formed but the file or the output fails.
TEST(ToolCommandLineTest, BadArgumentsExitTwoWithOneLineAndTouchNothing) {
  TempDir dir;
  const std::string file = dir.File("settings");
  // Each message is compared whole, so it has to name the option and the very word at fault. In
  // "kern,kernel" the first name is valid and only 'kernel' is reported; 70000 is all digits but
  // lies above 65535.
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
    // The leading :: is needed: inside tavo::testing a plain testing:: would find this namespace
    // and not GoogleTest's.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolResult result = RunTool(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.message + "\n");
    EXPECT_EQ(result.out, "");
    // The path is one name in a temporary directory that all cases share, so a file created by one
    // case would also fail the cases after it.
    EXPECT_FALSE(Exists(file)) << "a refused command line created the file";
  }
}

TEST(ToolCommandLineTest, HelpPrintsUsageAndExitsZero) {
  // The last case puts --help behind a command and a file name; help has to win there too, without
  // "f" being read or saved.
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"-h"}, {"help"}, {"set", "f", "--help"}};
  for (const auto &args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.status, 0);
    // rfind with position 0 can match only at the very start, so this is a prefix test: 0 when the
    // output begins with the usage line, npos otherwise.
    EXPECT_EQ(result.out.rfind("Usage: tavo-syslog COMMAND", 0), 0u) << result.out;
    for (const char *command : {"show FILE", "set FILE", "test [FILE]", "explain [FILE]",
                                "apply FILE", "service start|stop|restart"}) {
      EXPECT_TRUE(Holds(result.out, command)) << command;
    }
    EXPECT_EQ(result.err, "");
  }
}

// The steps build on one another through a single file: each saves its options with set and
// expects show to print them together with what the earlier steps left. Changing or reordering a
// step changes the expected text of those after it.
TEST(ToolSettingsFileTest, SetThenShowRoundTrips) {
  TempDir dir;
  const std::string file = dir.File("settings");
  // For example, the second step passes only --port 6514, and its expected text differs from the
  // first in the port line alone. The last step passes empty values, which must clear a setting
  // rather than leave it as it was.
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
    // A failed save ends the whole test, because the following steps would compare against a state
    // that was never reached.
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, file + ": saved\n");

    const ToolResult show = RunTool({"show", file});
    ASSERT_EQ(show.status, 0) << show.err;
    // The output is cut at "job: ". What stands before it depends on the file alone and is
    // compared exactly; the job's state depends on the machine, so any of the three known words
    // will do.
    const std::size_t job = show.out.find("job: ");
    ASSERT_NE(job, std::string::npos) << show.out;
    EXPECT_EQ(show.out.substr(0, job), step.shown);
    const std::string state = show.out.substr(job);
    EXPECT_TRUE(state == "job: running\n" || state == "job: stopped\n" || state == "job: unknown\n")
        << state;
  }
}

// Saving needs a complete load first. The test checks that a refused set leaves the file byte for
// byte as it was, and that show refuses the same file without printing part of it.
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
    // A fresh directory for every case, so that the listing below shows only what this run of the
    // tool left behind.
    TempDir dir;
    const std::string file = dir.File("settings");
    std::string content = "# kept\n";
    if (!c.line.empty()) {
      content = complete;
      // Removes one line with its newline: taking out server_port="514" leaves the other seven
      // keys intact. The text in the table must match the complete file exactly, since erase
      // throws if find returns npos.
      content.erase(content.find(c.line), c.line.size());
    }
    WriteFile(file, content);

    // The option does not stand in for a missing key. Even in the server_port case, where --port
    // supplies a value, the file has to load completely before anything is changed.
    const ToolResult set = RunTool({"set", file, "--port", "1514"});
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(ReadFile(file), content) << "the refused file was changed";
    // A temporary or lock file left next to the settings by the refused save would show up here.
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

// Opening and loading are refused with status 1 and a single line that names the path. A directory
// gets its own reason, unlike a name that does not exist.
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
  // Not one of the commands may have created the missing file or left anything else in the
  // directory.
  EXPECT_TRUE(dir.Names().empty());
}

// On loopback: should a command ever run a connection test with it, nothing
// leaves the machine.
const char kCompleteFile[] =
    "server_addr=\"127.0.0.1\"\nserver_port=\"514\"\nserver_trans=\"tcp\"\n"
    "server_ssl=\"0\"\nserver_format=\"bsd\"\nserver_ca_path=\"\"\n"
    "server_facfilter=\"kern\"\nserver_sevfilter=\"err\"\n";

// Four sets at once on one file, each changing another setting: with the
// settings lock each loads what the one before saved, so every change is in
// the file at the end of every round.
TEST(ToolSettingsFileTest, ConcurrentSetsKeepEveryChange) {
  const std::vector<std::vector<std::string>> changes = {
      {"--server", "other.example"}, {"--port", "601"}, {"--udp"}, {"--format", "ietf"}};
  const std::vector<std::string> saved = {"server_addr=\"other.example\"", "server_port=\"601\"",
                                          "server_trans=\"udp\"", "server_format=\"ietf\""};
  // A lost update depends on how the four processes happen to overlap, so one good round proves
  // little; each round starts again from the complete file.
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    const std::string file = dir.File("settings");
    WriteFile(file, kCompleteFile);
    // Sized before the threads start, so each thread writes only its own element and the vector
    // never reallocates under them.
    std::vector<ToolResult> results(changes.size());
    std::vector<std::thread> sets;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      // The index is captured by value, because the loop variable moves on while the thread runs.
      // Everything else is captured by reference and outlives the threads, which are joined within
      // the same round.
      sets.emplace_back([&, i] {
        std::vector<std::string> args = {"set", file};
        args.insert(args.end(), changes[i].begin(), changes[i].end());
        results[i] = RunTool(args);
      });
    }
    // All joins come before the results and the file are read; until then a set may still be
    // writing either.
    for (std::thread &set : sets) {
      set.join();
    }
    for (const ToolResult &result : results) {
      EXPECT_EQ(result.status, 0) << result.err;
    }
    const std::string content = ReadFile(file);
    // Each change touches a different key. Had two sets loaded the same old content, the later
    // save would put back the old value of the earlier one's key, and that line would be missing
    // here.
    for (const std::string &line : saved) {
      EXPECT_TRUE(Holds(content, line)) << line << " was lost:\n" << content;
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"settings"});
  }
}

// Why a file cannot be used, as every command that reads one says it; the
// file is left as it was.
TEST(ToolSettingsFileTest, AFileThatCannotBeReadSaysWhy) {
  TempDir dir;
  // An ordinary open of a FIFO for reading waits for a writer, and none ever comes here, so a
  // command that opened it that way would hang instead of failing.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = dir.File("large");
  // The padding alone is 1048576 bytes, exactly the limit, so the settings in front of it push the
  // file over by their own length. The expected message works out the same sum.
  WriteFile(large, std::string(kCompleteFile) + std::string(std::size_t{1} << 20, '#'));
  const std::string plain = dir.File("plain");
  WriteFile(plain, kCompleteFile);
  const std::string loop = dir.File("loop");
  // The link points to itself, so resolving it ends in ELOOP instead of "No such file or
  // directory".
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  const struct {
    std::string path;
    std::string reason;
  } files[] = {
      {fifo, "not a regular file (a FIFO)"},
      {"/dev/zero", "not a regular file (a character device)"},
      {large, "too large for a settings file (" +
                  std::to_string(std::string(kCompleteFile).size() + (std::size_t{1} << 20)) +
                  " bytes, at most 1048576)"},
      {plain + "/settings", "Not a directory"},
      {loop, "Too many levels of symbolic links"},
  };
  // The empty second word of set only holds the place for the path. The commands with a single
  // word get the path appended.
  const std::vector<std::vector<std::string>> commands = {
      {"show"}, {"set", "", "--port", "601"}, {"test"}, {"explain"}, {"apply"}};
  for (const auto &file : files) {
    // Each command line is copied by value, since the path is written into it and the same list
    // serves the next file.
    for (std::vector<std::string> args : commands) {
      if (args.size() == 1) {
        args.push_back(file.path);
      } else {
        args[1] = file.path;
      }
      SCOPED_TRACE(::testing::PrintToString(args));
      const ToolResult result = RunTool(args);
      EXPECT_EQ(result.status, 1);
      // set and apply may stop at the directory's lock, with the same reason.
      EXPECT_EQ(result.err.rfind("tavo-syslog: " + file.path + ": ", 0), 0U) << result.err;
      // The reason is looked for anywhere after the path, because set and apply may put words
      // about the directory between the two.
      EXPECT_TRUE(Holds(result.err, ": " + file.reason)) << result.err;
      // A message about a key that was not found would mean the content was parsed although the
      // file could not be used.
      EXPECT_FALSE(Holds(result.err, "not found")) << result.err;
    }
  }
  // This file also served as a directory component in one of the paths; neither set nor apply may
  // have altered it.
  EXPECT_EQ(ReadFile(plain), kCompleteFile);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"fifo", "large", "loop", "plain"}));
}

// Values the library would read leniently (TLS off, TCP, port 514) are
// refused by key before anything is tested, saved or shown.
TEST(ToolSettingsFileTest, AValueThatDoesNotReadExactlyIsRefusedByKey) {
  // Each value is close to a valid one: 514abc starts with a port number, and UDP and IETF differ
  // from the accepted words only in case. All of them must be refused and not rounded to the
  // nearest meaning.
  const struct {
    const char *key;
    const char *value;
  } values[] = {{"server_ssl", "yes"},
                {"server_trans", "UDP"},
                {"server_port", "514abc"},
                {"server_format", "IETF"}};
  const std::vector<std::string> commands = {"show", "set", "test", "explain", "apply"};
  for (const auto &value : values) {
    TempDir dir;
    const std::string file = dir.File("settings");
    std::string content = kCompleteFile;
    // Replaces the line from the key up to, but not including, its newline. With server_port,
    // server_port="514" becomes server_port="514abc" and the other lines stay as they are.
    const std::string::size_type start = content.find(std::string(value.key) + "=");
    content.replace(start, content.find('\n', start) - start,
                    std::string(value.key) + "=\"" + value.value + "\"");
    WriteFile(file, content);
    // No options are given, so even a set with nothing to change has to refuse the value.
    for (const std::string &command : commands) {
      SCOPED_TRACE(command + " with " + value.key + "=" + value.value);
      const ToolResult result = RunTool({command, file});
      EXPECT_EQ(result.status, 1);
      EXPECT_TRUE(Holds(result.err, "tavo-syslog: " + file + ": " + value.key + ": \"" +
                                        value.value + "\" cannot be read exactly: "))
          << result.err;
      EXPECT_FALSE(Holds(result.out, "OK")) << result.out;
    }
    // Checked after all five commands have used the same file, so a rewrite by set or apply shows
    // up here.
    EXPECT_EQ(ReadFile(file), content);
  }
}

// On Linux every write to /dev/full fails with ENOSPC. The commands themselves would succeed, so
// status 1 can come only from the output, and stderr still has to carry the reason.
TEST(ToolCommandLineTest, OutputThatCannotBeWrittenExitsOne) {
  TempDir dir;
  const std::string file = dir.File("settings");
  WriteFile(file, kCompleteFile);
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"show", file}, {"--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolResult result = RunToolWritingTo(args, "/dev/full");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "tavo-syslog: standard output could not be written: No space left on device\n");
  }
}

// Values from the file go to a terminal, where raw control bytes could move the cursor or clear
// the screen. The test feeds such bytes in through three settings and expects them as visible
// text.
TEST(ToolSettingsFileTest, ShowEscapesControlBytes) {
  TempDir dir;
  const std::string file = dir.File("settings");
  // The reader unescapes \n and \r inside the quotes; ESC, BEL and DEL are
  // in the file as they are.
  WriteFile(file,
            "server_addr=\"evil\\r\\n\x1b[2J\x07\"\nserver_port=\"514\"\nserver_trans=\"tcp\"\n"
            "server_ssl=\"0\"\nserver_format=\"bsd\"\nserver_ca_path=\"/ca\\\\x\x7f\"\n"
            "server_facfilter=\"kern\tuser\"\nserver_sevfilter=\"err\"\n");
  const ToolResult show = RunTool({"show", file});
  ASSERT_EQ(show.status, 0) << show.err;
  // The file holds a backslash and an r, the reader turns them into one CR byte, and show prints a
  // backslash and an r again. ESC has no short form and comes out as \x1b.
  EXPECT_TRUE(Holds(show.out, "server: evil\\r\\n\\x1b[2J\\x07\n")) << show.out;
  // The file has two backslashes, which the reader makes one; show doubles it again, so that a
  // real backslash cannot be mistaken for the start of an escape.
  EXPECT_TRUE(Holds(show.out, "ca: /ca\\\\x\\x7f\n")) << show.out;
  EXPECT_TRUE(Holds(show.out, "facilities: kern\\tuser\n")) << show.out;
  for (const char byte : show.out) {
    // Plain char may be signed, and a byte of 0x80 or more would then be negative and fail the
    // comparison. As unsigned it passes: only bytes below 0x20, except newline, and 0x7f are
    // rejected.
    const auto code = static_cast<unsigned char>(byte);
    EXPECT_TRUE(code == '\n' || (code >= 0x20 && code != 0x7f)) << "byte " << int{code};
  }
}

// The directory is never created on the user's behalf. Both commands that save must fail with the
// system's reason and name the directory, not just the file.
TEST(ToolSettingsFileTest, ASaveIntoAMissingDirectorySaysWhy) {
  TempDir dir;
  const std::string file = dir.File("missing/settings");
  const ToolResult set = RunTool({"set", file, "--server", "log.example"});
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.err, "tavo-syslog: " + file + ": its directory " + dir.File("missing") +
                         " cannot be opened: No such file or directory; nothing was changed\n");
  // The settings given are complete, so the missing directory is what has to stop apply. Unlike
  // set, it also prints a FAILED line on stdout that says what was left untouched.
  const ToolResult apply = RunTool({"apply", file, "--server", "127.0.0.1", "--port", "514"});
  EXPECT_EQ(apply.status, 1);
  EXPECT_TRUE(Holds(apply.err, "its directory " + dir.File("missing") +
                                   " cannot be opened: No such file or directory"))
      << apply.err;
  EXPECT_EQ(apply.out, "FAILED: " + file + " was not changed and the client job was not touched\n");
  EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
}  // namespace tavo::testing
