// The tool's command-line parser: what each command line means, and the one
// line that names the problem in a bad one.
#include "tavo-syslog/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavo::tool {
namespace {

using Args = std::vector<std::string>;

// Feeds whole command lines, without the program's name, to ParseArguments and checks the exit
// code together with what it stored. A bad line must give kExitUsage and the exact message; a good
// one must give kExitOk and fill the Invocation with the command, the file, the service action and
// the overrides. The tables cover one decision each, from the choice of the command through option
// values and filter lists to the service actions. Some rows also fix which reading wins: "--port
// -1" takes the next word as the value although it begins with a dash, so the complaint is about
// the port and not about an unknown option.
TEST(ParseArgumentsTest, RefusesBadCommandLinesNamingTheProblem) {
  const struct {
    Args args;
    std::string error;
  } cases[] = {
      {{}, "no command given (try --help)"},
      {{"frob"}, "'frob' is not a command (try --help)"},
      {{"--server", "h"}, "'--server' is not a command (try --help)"},
      {{"show"}, "show: needs a settings FILE"},
      {{"set"}, "set: needs a settings FILE"},
      {{"apply", "--port", "514"}, "apply: needs a settings FILE"},
      {{"show", "f", "--port", "514"}, "show: takes no options"},
      {{"set", "f", "g"}, "'g': unexpected argument"},
      {{"test", "f", "g"}, "'g': unexpected argument"},
      {{"set", "f", "--bogus"}, "--bogus: unknown option"},
      {{"set", "f", "-x"}, "-x: unknown option"},
      {{"set", "f", "--server"}, "--server: needs a value"},
      {{"set", "f", "--ca"}, "--ca: needs a value"},
      {{"set", "f", "--tcp=1"}, "--tcp: takes no value"},
      {{"set", "f", "--port", "abc"}, "--port: 'abc' is not a port number (1-65535)"},
      {{"set", "f", "--port", "0"}, "--port: '0' is not a port number (1-65535)"},
      {{"set", "f", "--port", "65536"}, "--port: '65536' is not a port number (1-65535)"},
      {{"set", "f", "--port", "-1"}, "--port: '-1' is not a port number (1-65535)"},
      {{"set", "f", "--port", "+80"}, "--port: '+80' is not a port number (1-65535)"},
      {{"set", "f", "--port", " 80"}, "--port: ' 80' is not a port number (1-65535)"},
      {{"set", "f", "--port", ""}, "--port: '' is not a port number (1-65535)"},
      {{"set", "f", "--port", "99999999999999999999"},
       "--port: '99999999999999999999' is not a port number (1-65535)"},
      {{"set", "f", "--format", "rfc5424"}, "--format: 'rfc5424' is not a format (bsd or ietf)"},
      {{"set", "f", "--format", "BSD"}, "--format: 'BSD' is not a format (bsd or ietf)"},
      {{"set", "f", "--tcp", "--udp"}, "--tcp and --udp: choose one transport"},
      {{"set", "f", "--udp", "--tcp"}, "--tcp and --udp: choose one transport"},
      {{"set", "f", "--tls", "--no-tls"}, "--tls and --no-tls: choose one"},
      {{"service"}, "service: needs start, stop or restart"},
      {{"service", "jump"}, "service: 'jump' is not start, stop or restart"},
      {{"service", "start", "now"}, "'now': unexpected argument"},
      {{"service", "start", "--tls"}, "service: takes no options"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Both are new for each row, so a message left by an earlier row cannot stand in for a missing
    // one.
    Invocation invocation;
    std::string error;
    EXPECT_EQ(ParseArguments(c.args, &invocation, &error), kExitUsage);
    EXPECT_EQ(error, c.error);
  }
}

// The lists are split at commas and each name is matched exactly: "Kern" fails for its capital,
// and "kern, mail" for the blank, which stays part of the second name. Facilities and severities
// are separate sets, so "err" is no facility and "kern" no severity.
TEST(ParseArgumentsTest, RefusesUnknownFilterNames) {
  const struct {
    std::string option;
    std::string list;
    // The name the message must quote. It is empty where a comma has nothing on one side, as in
    // "kern,,mail", "kern," and ",err".
    std::string bad;
  } cases[] = {
      {"--facilities", "kern,bogus", "bogus"},
      {"--facilities", "Kern", "Kern"},
      {"--facilities", "kern,,mail", ""},
      {"--facilities", "kern, mail", " mail"},
      {"--facilities", "local8", "local8"},
      {"--facilities", "kern,", ""},
      {"--facilities", "err", "err"},
      {"--severities", "warn", "warn"},
      {"--severities", "err,info,kern", "kern"},
      {"--severities", ",err", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.option + " " + c.list);
    Invocation invocation;
    std::string error;
    EXPECT_EQ(ParseArguments({"set", "f", c.option, c.list}, &invocation, &error), kExitUsage);
    // Searching backwards from position 0 can only match at the start, so this tests a prefix: for
    // "kern, mail" the message must begin with "--facilities: ' mail' is not a ". What follows is
    // left open.
    EXPECT_EQ(error.rfind(c.option + ": '" + c.bad + "' is not a ", 0), 0u) << error;
  }
}

TEST(ParseArgumentsTest, AcceptsEveryStandardFilterName) {
  // All 24 facility names in one list, so a single unknown one would fail the call and its message
  // would name it.
  const std::string facilities =
      "kern,user,mail,daemon,auth,syslog,lpr,news,uucp,cron,authpriv,ftp,ntp,security,console,"
      "solaris-cron,local0,local1,local2,local3,local4,local5,local6,local7";
  const std::string severities = "emerg,alert,crit,err,warning,notice,info,debug";
  Invocation invocation;
  std::string error;
  ASSERT_EQ(ParseArguments({"set", "f", "--facilities", facilities, "--severities", severities},
                           &invocation, &error),
            kExitOk)
      << error;
  // The list is kept as the text that was typed, neither split nor put in another order.
  EXPECT_EQ(invocation.overrides.facilities, facilities);
  EXPECT_EQ(invocation.overrides.severities, severities);
  // An empty list is no filter at all, and allowed.
  ASSERT_EQ(ParseArguments({"set", "f", "--facilities", "", "--severities="}, &invocation, &error),
            kExitOk)
      << error;
  // An empty value differs from none: an override that was not given would not compare equal to
  // "". The two ways of writing it, a separate empty argument and "--severities=", must give the
  // same result.
  EXPECT_EQ(invocation.overrides.facilities, "");
  EXPECT_EQ(invocation.overrides.severities, "");
}

TEST(ParseArgumentsTest, TakesEveryOptionIntoTheOverrides) {
  Invocation invocation;
  std::string error;
  // The file stands between options, and values come both as the next argument and after an equals
  // sign, so neither position nor style may matter.
  ASSERT_EQ(ParseArguments({"apply", "--server", "log.example", "f", "--port=0514", "--udp",
                            "--no-tls", "--ca", "/ca.pem", "--format", "ietf"},
                           &invocation, &error),
            kExitOk)
      << error;
  EXPECT_EQ(invocation.command, Command::kApply);
  EXPECT_EQ(invocation.file, "f");
  const Overrides &o = invocation.overrides;
  EXPECT_EQ(o.server, "log.example");
  // Leading zeros are allowed and the number is decimal: "0514" is 514, whereas read as octal it
  // would be 332.
  EXPECT_EQ(o.port, 514);
  EXPECT_EQ(o.transMode, 1);
  // --no-tls stores a 0 and does not leave the setting alone, so it can switch off TLS that the
  // settings file has on.
  EXPECT_EQ(o.ssl, 0);
  EXPECT_EQ(o.ca, "/ca.pem");
  EXPECT_EQ(o.format, 1);
  // Options that were not on the line stay without a value, even when others were given.
  EXPECT_FALSE(o.facilities);
  EXPECT_FALSE(o.severities);
}

TEST(ParseArgumentsTest, LeavesUnsetOptionsUnset) {
  Invocation invocation;
  std::string error;
  ASSERT_EQ(ParseArguments({"test"}, &invocation, &error), kExitOk) << error;
  EXPECT_EQ(invocation.command, Command::kTest);
  // test and explain work without a file, unlike show, set and apply, which refuse the line.
  EXPECT_FALSE(invocation.file);
  const Overrides &o = invocation.overrides;
  EXPECT_FALSE(o.server || o.port || o.transMode || o.ssl || o.ca || o.format);
}

TEST(ParseArgumentsTest, ReadsCommandsFilesAndServiceActions) {
  const struct {
    Args args;
    Command command;
    // An empty string can stand for no file here because the comparison below uses value_or("").
    // After "--" the next word is a file even with a leading dash, and --help turns the line into
    // kHelp although a command and a file came before it.
    std::string file;  // empty: none
  } cases[] = {
      {{"show", "f"}, Command::kShow, "f"},
      {{"set", "--tcp", "f"}, Command::kSet, "f"},
      {{"explain"}, Command::kExplain, ""},
      {{"explain", "f", "--tls"}, Command::kExplain, "f"},
      {{"set", "--", "-odd-name"}, Command::kSet, "-odd-name"},
      {{"help"}, Command::kHelp, ""},
      {{"--help"}, Command::kHelp, ""},
      {{"-h"}, Command::kHelp, ""},
      {{"set", "f", "--help"}, Command::kHelp, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Invocation invocation;
    std::string error;
    ASSERT_EQ(ParseArguments(c.args, &invocation, &error), kExitOk) << error;
    EXPECT_EQ(invocation.command, c.command);
    EXPECT_EQ(invocation.file.value_or(""), c.file);
  }
  // "help" as an option's value is that value, not a request for help.
  Invocation invocation;
  std::string error;
  // The word follows an option that needs a value, so it is used up as the server's name before it
  // could be read as a command.
  ASSERT_EQ(ParseArguments({"set", "f", "--server", "help"}, &invocation, &error), kExitOk);
  EXPECT_EQ(invocation.command, Command::kSet);
  EXPECT_EQ(invocation.overrides.server, "help");

  const struct {
    std::string word;
    ServiceAction action;
  } actions[] = {{"start", ServiceAction::kStart},
                 {"stop", ServiceAction::kStop},
                 {"restart", ServiceAction::kRestart}};
  for (const auto &a : actions) {
    SCOPED_TRACE(a.word);
    // The invocation is reused from the call above and from turn to turn, so each call has to
    // replace what the one before it stored: the first must turn kSet into kService, and the next
    // ones must change the action.
    ASSERT_EQ(ParseArguments({"service", a.word}, &invocation, &error), kExitOk) << error;
    EXPECT_EQ(invocation.command, Command::kService);
    EXPECT_EQ(invocation.service, a.action);
  }
}

}  // namespace
}  // namespace tavo::tool
