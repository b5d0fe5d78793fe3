// ServiceEnable against a scripted service manager: which job calls it makes,
// in which order, and how their results decide its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/record_fields.h"
#include "tavosyslogclient.h"
#include "unit/fake_platform.h"

namespace tavo::testing {
namespace {

const std::string kStart = "QUILServicectlJobStart(pkg-Orvane-client)";
const std::string kStop = "QUILServicectlJobStop(pkg-Orvane-client)";

TEST(ServiceEnable, CommandsTheClientJobAndReportsOnlyTheSignOfEachResult) {
  struct Case {
    int cmd;
    int stopResult;
    int startResult;
    int expected;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {SYSLOG_SERVICE_ENABLE, 0, 0, 0, {kStart}},
      {SYSLOG_SERVICE_ENABLE, 0, 1, 0, {kStart}},
      {SYSLOG_SERVICE_ENABLE, 0, 42, 0, {kStart}},
      {SYSLOG_SERVICE_ENABLE, 0, -1, -1, {kStart}},
      {SYSLOG_SERVICE_ENABLE, 0, -7, -1, {kStart}},
      {SYSLOG_SERVICE_DISABLE, 0, 0, 0, {kStop}},
      {SYSLOG_SERVICE_DISABLE, 3, 0, 0, {kStop}},
      {SYSLOG_SERVICE_DISABLE, -1, 0, -1, {kStop}},
      {SYSLOG_SERVICE_RESTART, 0, 0, 0, {kStop, kStart}},
      {SYSLOG_SERVICE_RESTART, 1, 5, 0, {kStop, kStart}},
      // A failed stop ends the restart: the start is not tried.
      {SYSLOG_SERVICE_RESTART, -1, 0, -1, {kStop}},
      // A failed start after a good stop fails the restart; nothing undoes the stop.
      {SYSLOG_SERVICE_RESTART, 0, -1, -1, {kStop, kStart}},
      // Unknown commands touch nothing.
      {3, 0, 0, -1, {}},
      {-1, 0, 0, -1, {}},
      {1000, 0, 0, -1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("cmd " + std::to_string(c.cmd) + ", stop " + std::to_string(c.stopResult) +
                 ", start " + std::to_string(c.startResult));
    FakePlatform fake;
    fake.jobStopResult = c.stopResult;
    fake.jobStartResult = c.startResult;
    TavoSyslogSetting record;
    record.ServiceSet(7);
    record.ServerSet("syslog.example");
    const RecordFields before = FieldsOf(record);
    LogCapture log;

    EXPECT_EQ(record.ServiceEnable(static_cast<SYSLOG_SERVICE_ENABLE_CMD>(c.cmd)), c.expected);

    EXPECT_EQ(fake.calls, c.calls);
    EXPECT_EQ(FieldsOf(record), before) << "ServiceEnable changes no field, service included";
    EXPECT_TRUE(log.Lines().empty()) << "ServiceEnable logs nothing";
  }
}

}  // namespace
}  // namespace tavo::testing
