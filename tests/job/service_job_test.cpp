// The client job through the library: ServiceEnable starts, stops and
// restarts it, and SettingLoad stores whether it runs, all through the stand-in
// service manager client of this build's private root, which runs the job's
// script and a real syslog-ng daemon.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/free_port.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "tavo_platform.h"
#include "tavosyslogclient.h"

namespace {

using tavo::testing::ReadFile;
using tavo::testing::RunCommand;

constexpr char kJob[] = "pkg-Orvane-client";
constexpr int kNotRunning = 3;

std::string PidFile() { return std::string(TAVO_CLIENT_RUNTIME_DIR) + "/syslog-ng.pid"; }
std::string ConfigFile() { return std::string(TAVO_CLIENT_RUNTIME_DIR) + "/syslog-ng.conf"; }

// The job script's own answer, independent of the library's.
int ScriptStatus() { return RunCommand({TAVO_CLIENT_SCRIPT, "status"}); }

std::string DaemonPid() {
  std::string pid = ReadFile(PidFile());
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) {
    pid.pop_back();
  }
  return pid;
}

class ServiceJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    closedPort_ = tavo::testing::FreePort("127.0.0.1", false);
    ASSERT_GT(closedPort_, 0);
    ASSERT_EQ(RunCommand({TAVO_CLIENT_SCRIPT, "stop"}), 0);
  }

  void TearDown() override {
    EXPECT_EQ(RunCommand({TAVO_CLIENT_SCRIPT, "stop"}), 0);
    EXPECT_EQ(ScriptStatus(), kNotRunning) << "a daemon was left running";
    std::remove(TAVO_CLIENT_SETTINGS_FILE);
  }

  // Saves settings for a server on a closed loopback port; with `good` false
  // the facility list holds a name that is none, which refuses every start.
  void SaveSettings(bool good, int port = 0) {
    TavoSyslogSetting record;
    record.ServerSet("127.0.0.1");
    record.PortSet(port == 0 ? closedPort_ : port);
    record.TransModeSet(0);
    record.SSLSet(0);
    record.FormatSet(0);
    record.FacilityStrSet(good ? "local3" : "local3,no-such-facility");
    record.SeverityStrSet("err,warning");
    ASSERT_EQ(record.SettingSave(TAVO_CLIENT_SETTINGS_FILE), 0);
  }

  int closedPort_ = 0;
};

struct CommandCase {
  const char *name;
  bool runningBefore;
  bool goodSettings;  // the settings the command finds
  int command;
  int result;
  bool runningAfter;
  bool sameDaemon;  // when running before and after: the daemon was kept
};

TEST_F(ServiceJobTest, CommandsChangeTheJobAsTheyShould) {
  const CommandCase cases[] = {
      {"start a stopped job", false, true, SYSLOG_SERVICE_ENABLE, 0, true, false},
      {"start a running job", true, true, SYSLOG_SERVICE_ENABLE, 0, true, true},
      {"stop a running job", true, true, SYSLOG_SERVICE_DISABLE, 0, false, false},
      {"stop a stopped job", false, true, SYSLOG_SERVICE_DISABLE, 0, false, false},
      {"restart a running job", true, true, SYSLOG_SERVICE_RESTART, 0, true, false},
      {"restart a stopped job", false, true, SYSLOG_SERVICE_RESTART, 0, true, false},
      {"start with an unknown facility", false, false, SYSLOG_SERVICE_ENABLE, -1, false, false},
      {"restart with an unknown facility", true, false, SYSLOG_SERVICE_RESTART, -1, false, false},
      {"stop with an unknown facility", true, false, SYSLOG_SERVICE_DISABLE, 0, false, false},
      {"unknown command", true, true, 3, -1, true, true},
      {"negative command", false, true, -1, -1, false, false},
  };
  for (const CommandCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunCommand({TAVO_CLIENT_SCRIPT, "stop"}), 0);
    SaveSettings(true);
    if (c.runningBefore) {
      ASSERT_EQ(RunCommand({TAVO_CLIENT_SCRIPT, "start"}), 0);
    }
    const std::string pidBefore = c.runningBefore ? DaemonPid() : "";
    SaveSettings(c.goodSettings);

    TavoSyslogSetting record;
    EXPECT_EQ(record.ServiceEnable(static_cast<SYSLOG_SERVICE_ENABLE_CMD>(c.command)), c.result);
    EXPECT_EQ(ScriptStatus(), c.runningAfter ? 0 : kNotRunning);
    if (c.runningBefore && c.runningAfter) {
      EXPECT_EQ(DaemonPid() == pidBefore, c.sameDaemon) << "pid before " << pidBefore;
    }
    EXPECT_EQ(record.ServiceGet(), 0) << "ServiceEnable changed the record";
  }
}

TEST_F(ServiceJobTest, SettingLoadStoresWhetherTheJobRuns) {
  SaveSettings(true);
  TavoSyslogSetting record;
  ASSERT_EQ(record.ServiceEnable(SYSLOG_SERVICE_ENABLE), 0);
  ASSERT_EQ(record.SettingLoad(TAVO_CLIENT_SETTINGS_FILE), 0);
  EXPECT_EQ(record.ServiceGet(), 1);

  ASSERT_EQ(record.ServiceEnable(SYSLOG_SERVICE_DISABLE), 0);
  ASSERT_EQ(record.SettingLoad(TAVO_CLIENT_SETTINGS_FILE), 0);
  EXPECT_EQ(record.ServiceGet(), 0);
}

TEST_F(ServiceJobTest, RestartAppliesTheSavedSettings) {
  const int secondPort = tavo::testing::FreePort("127.0.0.1", false);
  ASSERT_GT(secondPort, 0);
  ASSERT_NE(secondPort, closedPort_);
  SaveSettings(true);
  TavoSyslogSetting record;
  ASSERT_EQ(record.ServiceEnable(SYSLOG_SERVICE_ENABLE), 0);
  const std::string first = "port(" + std::to_string(closedPort_) + ")";
  EXPECT_NE(ReadFile(ConfigFile()).find(first), std::string::npos) << ReadFile(ConfigFile());

  SaveSettings(true, secondPort);
  ASSERT_EQ(record.ServiceEnable(SYSLOG_SERVICE_RESTART), 0);
  const std::string config = ReadFile(ConfigFile());
  EXPECT_NE(config.find("port(" + std::to_string(secondPort) + ")"), std::string::npos) << config;
  EXPECT_EQ(config.find(first), std::string::npos) << config;
  EXPECT_EQ(ScriptStatus(), 0);
}

// The stand-in knows one job: the platform's calls for any other fail, and a
// failure is no "not running".
TEST_F(ServiceJobTest, PlatformCallsForOtherJobsFail) {
  SaveSettings(true);
  const char *const others[] = {"other-job", "pkg-Orvane-client.service", "-pkg-Orvane-client",
                                "pkg-Orvane-clien"};
  for (const char *other : others) {
    SCOPED_TRACE(other);
    EXPECT_EQ(QUILServicectlJobStart(other), -1);
    EXPECT_EQ(QUILServicectlJobStop(other), -1);
    EXPECT_EQ(QUILServicectlIsJobRunning(other, 0), -1);
    EXPECT_EQ(ScriptStatus(), kNotRunning);
  }
  EXPECT_EQ(QUILServicectlIsJobRunning(kJob, 0), 0);
  EXPECT_GE(QUILServicectlJobStart(kJob), 0);
  EXPECT_EQ(QUILServicectlIsJobRunning(kJob, 0), 1);
  EXPECT_GE(QUILServicectlJobStop(kJob), 0);
  EXPECT_EQ(QUILServicectlIsJobRunning(kJob, 0), 0);
}

}  // namespace
