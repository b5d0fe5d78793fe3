// The start of the test daemon: the seven variables the test script sees,
// their removal on every path, and the start run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "connection/connection_test.h"
#include "support/log_capture.h"
#include "unit/fake_platform.h"
#include "unit/test_sandbox.h"

namespace tavo::testing {
namespace {

// The order in which the variables are expected to be set. The tests also use the position in this
// list to work out how many calls precede a failure.
const std::vector<std::string> kVariablesInOrder = {
    "SYSLOGNG_CLIENT_IP",    "SYSLOGNG_CLIENT_PORT",         "SYSLOGNG_CLIENT_TRANS_MODE",
    "SYSLOGNG_CLIENT_SSL",   "SYSLOGNG_CLIENT_CA_FILE_PATH", "SYSLOGNG_CLIENT_FORMAT",
    "SYSLOGNG_CLIENT_IPTYPE"};

// The removals, in their own order: the format goes before the CA path.
const std::vector<std::string> kUnsets = {
    "unset SYSLOGNG_CLIENT_IP",         "unset SYSLOGNG_CLIENT_PORT",
    "unset SYSLOGNG_CLIENT_TRANS_MODE", "unset SYSLOGNG_CLIENT_SSL",
    "unset SYSLOGNG_CLIENT_FORMAT",     "unset SYSLOGNG_CLIENT_CA_FILE_PATH",
    "unset SYSLOGNG_CLIENT_IPTYPE"};

// Asks the real environment of the test process rather than the fake's record, so a removal that
// was only recorded would not pass.
void ExpectNoTestVariable() {
  for (const std::string &name : kVariablesInOrder) {
    EXPECT_EQ(std::getenv(name.c_str()), nullptr) << name << " left in the environment";
  }
}

// Each case is checked three ways: the environment seen at the script run, the order of the
// platform calls, and the order of the sets and removals. The expected texts follow the settings
// by position: server, port, transport, TLS, CA path, format. So {"2001:db8::1", 6514, 1, 1, ...,
// 1} becomes udp, SSL 1 and ietf, with address type 6.
TEST(TestDaemonStart, HandsTheRecordToTheScriptAsValueTexts) {
  struct Case {
    TestSettings settings;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {{"192.0.2.10", 514, 0, 0, "/etc/ca.pem", 0},
       {{"SYSLOGNG_CLIENT_IP", "192.0.2.10"},
        {"SYSLOGNG_CLIENT_PORT", "514"},
        {"SYSLOGNG_CLIENT_TRANS_MODE", "tcp"},
        {"SYSLOGNG_CLIENT_SSL", "0"},
        {"SYSLOGNG_CLIENT_CA_FILE_PATH", "/etc/ca.pem"},
        {"SYSLOGNG_CLIENT_FORMAT", "bsd"},
        {"SYSLOGNG_CLIENT_IPTYPE", "4"}}},
      {{"2001:db8::1", 6514, 1, 1, "/ca dir/\"ca\".pem", 1},
       {{"SYSLOGNG_CLIENT_IP", "2001:db8::1"},
        {"SYSLOGNG_CLIENT_PORT", "6514"},
        {"SYSLOGNG_CLIENT_TRANS_MODE", "udp"},
        {"SYSLOGNG_CLIENT_SSL", "1"},
        {"SYSLOGNG_CLIENT_CA_FILE_PATH", "/ca dir/\"ca\".pem"},
        {"SYSLOGNG_CLIENT_FORMAT", "ietf"},
        {"SYSLOGNG_CLIENT_IPTYPE", "6"}}},
      // Values outside the codes: transport 2 is UDP, TLS 2 is off, format 2 is
      // BSD; ports pass as signed decimal; empty texts are set, not left out;
      // a host name is address type 4.
      {{"", -1, 2, 2, "", 2},
       {{"SYSLOGNG_CLIENT_IP", ""},
        {"SYSLOGNG_CLIENT_PORT", "-1"},
        {"SYSLOGNG_CLIENT_TRANS_MODE", "udp"},
        {"SYSLOGNG_CLIENT_SSL", "0"},
        {"SYSLOGNG_CLIENT_CA_FILE_PATH", ""},
        {"SYSLOGNG_CLIENT_FORMAT", "bsd"},
        {"SYSLOGNG_CLIENT_IPTYPE", "4"}}},
      {{"syslog.example", 0, -5, -1, "ca.pem", -1},
       {{"SYSLOGNG_CLIENT_IP", "syslog.example"},
        {"SYSLOGNG_CLIENT_PORT", "0"},
        {"SYSLOGNG_CLIENT_TRANS_MODE", "udp"},
        {"SYSLOGNG_CLIENT_SSL", "0"},
        {"SYSLOGNG_CLIENT_CA_FILE_PATH", "ca.pem"},
        {"SYSLOGNG_CLIENT_FORMAT", "bsd"},
        {"SYSLOGNG_CLIENT_IPTYPE", "4"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("server '" + c.settings.server + "'");
    TestSandbox sandbox;
    FakePlatform fake;
    // The address type comes from the platform's answer, not from the look of the text: only the
    // server listed here is expected to give 6, and the other cases give 4.
    fake.ipv6Addresses = {"2001:db8::1"};
    LogCapture log;

    EXPECT_EQ(TestDaemonStart(fake, sandbox.paths, c.settings), 0);

    // Compares the whole map, so a missing or an additional variable fails as well as a wrong
    // value.
    EXPECT_EQ(fake.startEnvironment, c.expected);
    // The address check has to come first, since its answer decides one of the variables the
    // script is given.
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"BlQUILIsv6IpAddrValid(" + c.settings.server + ")",
                                        std::string("QUILCExecl(") + kScript + ", 1, start)"}));
    std::vector<std::string> sets;
    for (const std::string &name : kVariablesInOrder) {
      sets.push_back("set " + name + "=" + c.expected.at(name));
    }
    std::vector<std::string> expectedCalls = sets;
    // The removals follow a successful run too, and all seven come after the last set.
    expectedCalls.insert(expectedCalls.end(), kUnsets.begin(), kUnsets.end());
    EXPECT_EQ(fake.environmentCalls, expectedCalls);
    ExpectNoTestVariable();
    // Success is silent; a line logged here would mean that some step was taken for a failure.
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST(TestDaemonStart, ReplacesAVariableTheProcessHadAndLeavesItUnset) {
  // Plants an old value in the real environment. The call must overwrite it, and afterwards remove
  // the variable rather than bring 99 back.
  ASSERT_EQ(setenv("SYSLOGNG_CLIENT_PORT", "99", 1), 0);
  TestSandbox sandbox;
  FakePlatform fake;

  EXPECT_EQ(TestDaemonStart(fake, sandbox.paths, {"192.0.2.1", 514, 0, 0, "", 0}), 0);

  EXPECT_EQ(fake.startEnvironment.at("SYSLOGNG_CLIENT_PORT"), "514");
  ExpectNoTestVariable();
}

// Fails each variable in turn, so that stopping early is checked at every position, including the
// first and the last.
TEST(TestDaemonStart, AVariableThatCannotBeSetStopsBeforeTheScriptAndAllSevenAreRemoved) {
  for (std::size_t failing = 0; failing < kVariablesInOrder.size(); ++failing) {
    const std::string &name = kVariablesInOrder[failing];
    SCOPED_TRACE(name);
    TestSandbox sandbox;
    FakePlatform fake;
    fake.failingVariables = {name};
    LogCapture log;

    EXPECT_EQ(TestDaemonStart(fake, sandbox.paths, {"192.0.2.1", 514, 0, 1, "/ca.pem", 0}), -1);

    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"Fail to set environment variable (" + name + ")"});
    // The variables up to the failing one were tried, none after it.
    ASSERT_EQ(fake.environmentCalls.size(), failing + 1 + kUnsets.size());
    // A prefix match, because only the name matters here and not the value. With the third
    // variable failing, failing is 2: ten calls are expected, index 2 is the refused set, and
    // indexes 3 to 9 are the seven removals.
    EXPECT_EQ(fake.environmentCalls[failing].rfind("set " + name + "=", 0), 0U);
    EXPECT_EQ(std::vector<std::string>(
                  fake.environmentCalls.begin() + static_cast<std::ptrdiff_t>(failing) + 1,
                  fake.environmentCalls.end()),
              kUnsets);
    // Looks only for the script run, since other platform calls, such as the address check, may
    // have been made before the failure.
    for (const std::string &call : fake.calls) {
      EXPECT_EQ(call.rfind("QUILCExecl", 0), std::string::npos) << "the script must not run";
    }
    ExpectNoTestVariable();
  }
}

TEST(TestDaemonStart, ATextWithANulByteIsNotHandedOverCutShort) {
  struct Case {
    std::string server;
    std::string certPath;
    std::string message;
  };
  const Case cases[] = {
      {std::string("192.0.2.1\0.evil", 15), "/ca.pem",
       "Fail to set environment variable (SYSLOGNG_CLIENT_IP)"},
      {"192.0.2.1", std::string("/ca.pem\0x", 9),
       "Fail to set environment variable (SYSLOGNG_CLIENT_CA_FILE_PATH)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    TestSandbox sandbox;
    FakePlatform fake;
    LogCapture log;

    EXPECT_EQ(TestDaemonStart(fake, sandbox.paths, {c.server, 514, 0, 1, c.certPath, 0}), -1);

    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.message});
    // The fake's map is filled by a script run, so an empty one shows that none took place.
    EXPECT_TRUE(fake.startEnvironment.empty()) << "the script must not run";
    ExpectNoTestVariable();
  }
}

TEST(TestDaemonStart, AFailedScriptRunIsLoggedAndTheVariablesAreRemoved) {
  // Two different negative results must both come back as -1; the script's own code is not passed
  // on.
  for (const int runResult : {-1, -2}) {
    SCOPED_TRACE(runResult);
    TestSandbox sandbox;
    FakePlatform fake;
    fake.startRunResult = runResult;
    LogCapture log;

    EXPECT_EQ(TestDaemonStart(fake, sandbox.paths, {"192.0.2.1", 514, 0, 0, "", 0}), -1);

    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Fail to to execute test runscript"});
    // All seven variables had reached the script, so the failure tested is that of the run itself
    // and not of an earlier set.
    EXPECT_EQ(fake.startEnvironment.size(), kVariablesInOrder.size());
    ExpectNoTestVariable();
  }
}

// The counterpart of the failed run: 3 from the script is returned as 0, so callers must not
// expect the script's result.
TEST(TestDaemonStart, AnyNonNegativeRunResultIsSuccess) {
  TestSandbox sandbox;
  FakePlatform fake;
  fake.startRunResult = 3;
  EXPECT_EQ(TestDaemonStart(fake, sandbox.paths, {"192.0.2.1", 514, 0, 0, "", 0}), 0);
}

}  // namespace
}  // namespace tavo::testing
