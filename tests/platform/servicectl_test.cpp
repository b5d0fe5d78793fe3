// The service job calls, run against fake_systemctl: the exact arguments the
// client gets and how its exit status maps to each call's result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"
#include "tavo_platform.h"

namespace {

using tavo::testing::ReadFile;
using tavo::testing::TempDir;

class ServicectlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log goes into this test's own directory, so each test starts without one.
    ASSERT_EQ(::setenv("FAKE_SYSTEMCTL_LOG", log_.c_str(), 1), 0);
    // An exit status inherited from the environment would change the results of tests that count
    // on the default.
    ASSERT_EQ(::unsetenv("FAKE_SYSTEMCTL_EXIT"), 0);
  }
  void TearDown() override {
    ::unsetenv("FAKE_SYSTEMCTL_LOG");
    ::unsetenv("FAKE_SYSTEMCTL_EXIT");
  }

  static void ExitWith(const char *status) {
    ASSERT_EQ(::setenv("FAKE_SYSTEMCTL_EXIT", status, 1), 0);
  }

  // Must come before log_, whose initializer uses it.
  TempDir dir_;
  std::string log_ = dir_.File("systemctl.log");
};

int IsRunning(const char *job) { return QUILServicectlIsJobRunning(job, 0); }

TEST_F(ServicectlTest, ClientGetsTheJobAfterDoubleDash) {
  ASSERT_EQ(QUILServicectlJobStart("syslog-client.service"), 0);
  ASSERT_EQ(QUILServicectlJobStop("syslog-client.service"), 0);
  ASSERT_EQ(IsRunning("syslog-client.service"), 1);
  // A job name that looks like an option: the "--" before it keeps the client from reading it as
  // one.
  ASSERT_EQ(QUILServicectlJobStart("--force"), 0);
  // The log gathers the calls in order, one line each, so this checks all four at once, and that
  // nothing else was run in between.
  EXPECT_EQ(ReadFile(log_),
            "enable --now --quiet -- syslog-client.service\n"
            "disable --now --quiet -- syslog-client.service\n"
            "is-active --quiet -- syslog-client.service\n"
            "enable --now --quiet -- --force\n");
}

TEST_F(ServicectlTest, ExitStatusMapsToEachCallsResult) {
  // Failures are compared by sign only, so the exact negative value is left open.
  enum class Want { kZero, kOne, kNegative };
  struct Case {
    const char *exit;
    Want start;
    Want stop;
    Want isRunning;
  };
  // Start and stop succeed on 0 alone. The running query has two good answers, 0 for running,
  // given as 1, and 3 for not running, given as 0; statuses such as 1 and 4 are errors, not "not
  // running".
  const Case cases[] = {
      {"0", Want::kZero, Want::kZero, Want::kOne},
      {"1", Want::kNegative, Want::kNegative, Want::kNegative},
      {"3", Want::kNegative, Want::kNegative, Want::kZero},
      {"4", Want::kNegative, Want::kNegative, Want::kNegative},
      {"kill", Want::kNegative, Want::kNegative, Want::kNegative},
  };
  const auto matches = [](int result, Want want) {
    switch (want) {
      case Want::kZero:
        return result == 0;
      case Want::kOne:
        return result == 1;
      case Want::kNegative:
        return result < 0;
    }
    // Reached only for a value outside the enumerators.
    return false;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.exit);
    ExitWith(c.exit);
    const int start = QUILServicectlJobStart("job");
    EXPECT_TRUE(matches(start, c.start)) << "start gave " << start;
    const int stop = QUILServicectlJobStop("job");
    EXPECT_TRUE(matches(stop, c.stop)) << "stop gave " << stop;
    const int running = IsRunning("job");
    EXPECT_TRUE(matches(running, c.isRunning)) << "is-running gave " << running;
  }
}

TEST_F(ServicectlTest, UnusableArgumentsRunNothing) {
  EXPECT_LT(QUILServicectlJobStart(nullptr), 0);
  EXPECT_LT(QUILServicectlJobStart(""), 0);
  EXPECT_LT(QUILServicectlJobStop(nullptr), 0);
  EXPECT_LT(QUILServicectlJobStop(""), 0);
  EXPECT_LT(IsRunning(nullptr), 0);
  EXPECT_LT(IsRunning(""), 0);
  // The name is good here, so the non-zero flags alone cause the refusal.
  EXPECT_LT(QUILServicectlIsJobRunning("job", 1), 0);
  // No log file means that the client was not started by any call above.
  EXPECT_NE(::access(log_.c_str(), F_OK), 0);
}

}  // namespace
