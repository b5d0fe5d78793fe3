// RunProgram, run against fake_systemctl as a program whose exit is chosen
// through its environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "process.h"
#include "support/temp_dir.h"

namespace {

using tavo::platform::RunProgram;

// The path comes from a macro defined by the build.
constexpr const char *kFake = TAVO_FAKE_SYSTEMCTL_PATH;

class ProcessTest : public ::testing::Test {
 protected:
  // setenv changes the environment of this process, which later tests share, so a chosen exit
  // would otherwise carry over to them.
  void TearDown() override { ::unsetenv("FAKE_SYSTEMCTL_EXIT"); }

  static void ExitWith(const char *status) {
    ASSERT_EQ(::setenv("FAKE_SYSTEMCTL_EXIT", status, 1), 0);
  }
};

// Whether this process has no child left, running or unreaped.
bool NoChildLeft() {
  errno = 0;
  // With WNOHANG, waitpid gives 0 while a child still runs and a process id for one not yet
  // reaped; only -1 with ECHILD means there is none.
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST_F(ProcessTest, ReturnsTheExitStatus) {
  struct Case {
    const char *text;
    int status;
  };
  const Case cases[] = {{"0", 0}, {"1", 1}, {"42", 42}, {"255", 255}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ExitWith(c.text);
    EXPECT_EQ(RunProgram({kFake, "arg"}), c.status);
    EXPECT_TRUE(NoChildLeft());
  }
}

TEST_F(ProcessTest, ChildKilledBySignalIsNegative) {
  ExitWith("kill");
  EXPECT_LT(RunProgram({kFake}), 0);
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(ProcessTest, ChildInheritsNoDescriptorBeyondTheStandardThree) {
  // Opened without close-on-exec, as a careless caller might.
  const int leaked = ::open("/dev/null", O_RDONLY);  // NOLINT(android-cloexec-open)
  // Below 3 it would be taken for a standard stream, and the test would prove nothing.
  ASSERT_GE(leaked, 3);
  ExitWith("count-fds");
  EXPECT_EQ(RunProgram({kFake}), 0);
  ::close(leaked);
}

TEST_F(ProcessTest, ProgramThatCannotRunIsNegative) {
  tavo::testing::TempDir dir;
  const std::string notExecutable = dir.File("data");
  // Has valid script content, so the missing execute permission is what stops it.
  tavo::testing::WriteFile(notExecutable, "#!/bin/true\n");
  struct Case {
    const char *name;
    std::vector<std::string> argv;
  };
  // The NUL case gives the length 3 explicitly; built from the literal alone, the string would end
  // after "a" and be a valid argument.
  const Case cases[] = {
      {"nonexistent path", {"/nonexistent/program", "x"}},
      {"directory", {"/", "x"}},
      {"file without execute permission", {notExecutable}},
      {"relative path", {"fake_systemctl"}},
      {"empty program", {""}},
      {"no argv", {}},
      {"NUL inside an argument", {kFake, std::string("a\0b", 3)}},
  };
  // A failure to start must leave no child behind either, whether it is found before or after one
  // is created.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(RunProgram(c.argv), 0);
    EXPECT_TRUE(NoChildLeft());
  }
}

}  // namespace
