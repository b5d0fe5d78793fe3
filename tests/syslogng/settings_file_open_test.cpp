// How the settings file's path is walked (settings_file_open.h), for what any
// user can set up: dot-dot, relative and absolute links, loops, a path through
// a file, a trailing slash. The cases of another user's links and files are in
// tests/api/setting_file_safety_test.cpp.
#include "syslogng/settings_file_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tavo::syslogng {
namespace {

TEST(SettingsFileOpenTest, WalksDotDotAndLinksAndRefusesWhatLeadsNowhere) {
  testing::TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
  const std::string file = dir.File("settings");
  testing::WriteFile(file, "server_addr=\"a\"\n");
  ASSERT_EQ(::symlink("settings", dir.File("relative").c_str()), 0);
  ASSERT_EQ(::symlink(file.c_str(), dir.File("sub/absolute").c_str()), 0);
  ASSERT_EQ(::symlink("../relative", dir.File("sub/chain").c_str()), 0);
  ASSERT_EQ(::symlink("sub", dir.File("subdir").c_str()), 0);
  ASSERT_EQ(::symlink("loop", dir.File("loop").c_str()), 0);
  ASSERT_EQ(::symlink("nothing-here", dir.File("dangling").c_str()), 0);
  const struct {
    const char *name;
    std::string path;
    int error;  // 0: opened, and the platform's path leads to `file`
  } cases[] = {
      {"the file", file, 0},
      {"through dot-dot", dir.File("sub/../settings"), 0},
      {"a relative link", dir.File("relative"), 0},
      {"an absolute link", dir.File("sub/absolute"), 0},
      {"a link to a link", dir.File("sub/chain"), 0},
      {"a link to a directory on the way", dir.File("subdir/absolute"), 0},
      {"a link loop", dir.File("loop"), ELOOP},
      {"a dangling link", dir.File("dangling"), ENOENT},
      {"a path through a file", file + "/x", ENOTDIR},
      {"a trailing slash", dir.File("sub/"), EISDIR},
      {"a directory", dir.File("sub"), EISDIR},
      {"the empty path", "", ENOENT},
  };
  struct stat expected {};
  ASSERT_EQ(::stat(file.c_str(), &expected), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SettingsFileForReading reading;
    SettingsFileProblem problem;
    const bool opened = reading.Open(c.path, &problem);
    EXPECT_EQ(opened, c.error == 0) << problem.reason;
    if (!opened) {
      EXPECT_EQ(problem.error, c.error) << problem.reason;
      EXPECT_FALSE(problem.reason.empty());
      continue;
    }
    struct stat named {};
    ASSERT_EQ(::stat(reading.PlatformPath().c_str(), &named), 0) << reading.PlatformPath();
    EXPECT_EQ(named.st_ino, expected.st_ino);
    EXPECT_EQ(named.st_dev, expected.st_dev);
  }
}

// The writer is handed the name in the directory the walk ended in: a link
// that may be followed is written through, a missing file is not created
// outside a sticky directory (the writer creates it), and the directory stays
// the walked one even when its name is moved away.
TEST(SettingsFileOpenTest, TheWriterGetsTheWalkedDirectoryAndTheLastName) {
  testing::TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("real/settings", dir.File("link").c_str()), 0);

  SettingsFileForWriting target;
  SettingsFileProblem problem;
  ASSERT_TRUE(target.Open(dir.File("link"), &problem)) << problem.reason;
  EXPECT_EQ(target.PlatformPath().rfind("/proc/self/fd/", 0), 0U) << target.PlatformPath();
  EXPECT_EQ(target.PlatformPath().substr(target.PlatformPath().rfind('/')), "/settings");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"link", "real"})) << "nothing was created";

  ASSERT_EQ(::rename(dir.File("real").c_str(), dir.File("moved").c_str()), 0);
  testing::WriteFile(target.PlatformPath(), "x");
  EXPECT_EQ(testing::ReadFile(dir.File("moved/settings")), "x");
}

}  // namespace
}  // namespace tavo::syslogng
