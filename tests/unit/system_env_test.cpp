// The real Env: each call does what the libc call of the same job does, on
// this process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "env/system_env.h"

namespace tavo::testing {
namespace {

constexpr char kVariable[] = "TAVO_SYSTEM_ENV_TEST";

TEST(SystemEnv, SetEnvReplacesAndUnsetEnvRemoves) {
  struct Case {
    const char *name;
    const char *before;  // null: not set before
    const char *value;
  };
  const Case cases[] = {
      {"a new variable", nullptr, "first"},
      {"a variable the process had", "old", "new"},
      {"an empty value is set, not left out", "old", ""},
      {"blanks and quotes pass as they are", nullptr, "a \"b\" 'c'"},
  };
  SystemEnv env;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before != nullptr) {
      ASSERT_EQ(::setenv(kVariable, c.before, 1), 0);
    }

    EXPECT_TRUE(env.SetEnv(kVariable, c.value));
    const char *seen = std::getenv(kVariable);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(std::string(seen), c.value);

    env.UnsetEnv(kVariable);
    EXPECT_EQ(std::getenv(kVariable), nullptr);
    env.UnsetEnv(kVariable);  // removing it again is no fault
    EXPECT_EQ(std::getenv(kVariable), nullptr);
  }
}

TEST(SystemEnv, ANameThatCannotBeSetIsRefusedAndChangesNothing) {
  // "A=B" must not set A to "B=value" either.
  ASSERT_EQ(::setenv("A", "kept", 1), 0);
  SystemEnv env;
  for (const char *name : {"", "A=B"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(env.SetEnv(name, "value"));
  }
  EXPECT_STREQ(std::getenv("A"), "kept");
  ASSERT_EQ(::unsetenv("A"), 0);
}

TEST(SystemEnv, HostNameIsTheMachinesName) {
  char expected[256] = {};
  ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
  SystemEnv env;
  char name[256] = {};

  EXPECT_TRUE(env.HostName(name, sizeof name - 1));

  EXPECT_STREQ(name, expected);
}

TEST(SystemEnv, NowIsTheCalendarTime) {
  SystemEnv env;
  const std::time_t before = std::time(nullptr);
  const std::time_t now = env.Now();
  const std::time_t after = std::time(nullptr);
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(SystemEnv, LocalTimeBreaksDownAsLocaltimeDoes) {
  SystemEnv env;
  for (const std::time_t time : {std::time_t{0}, std::time_t{1798130557}}) {
    SCOPED_TRACE(time);
    std::tm expected{};
    ASSERT_NE(::localtime_r(&time, &expected), nullptr);
    std::tm local{};

    ASSERT_TRUE(env.LocalTime(time, &local));

    EXPECT_EQ(local.tm_year, expected.tm_year);
    EXPECT_EQ(local.tm_mon, expected.tm_mon);
    EXPECT_EQ(local.tm_mday, expected.tm_mday);
    EXPECT_EQ(local.tm_hour, expected.tm_hour);
    EXPECT_EQ(local.tm_min, expected.tm_min);
    EXPECT_EQ(local.tm_sec, expected.tm_sec);
  }
}

TEST(SystemEnv, ATimeBeyondTheCalendarLeavesTheResultAsItWas) {
  // The largest 64-bit time is a year that struct tm cannot hold; every
  // 32-bit time has a calendar date (the latest is in 2038).
  if (sizeof(std::time_t) < 8) {
    GTEST_SKIP() << "every 32-bit time_t is a calendar date";
  }
  SystemEnv env;
  std::tm local{};
  local.tm_year = 77;
  local.tm_mday = 5;

  EXPECT_FALSE(env.LocalTime(std::numeric_limits<std::time_t>::max(), &local));

  EXPECT_EQ(local.tm_year, 77);
  EXPECT_EQ(local.tm_mday, 5);
}

}  // namespace
}  // namespace tavo::testing
