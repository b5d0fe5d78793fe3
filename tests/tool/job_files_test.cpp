// The job's files that status and a failed start read: the reason of a
// refused start, the daemon's pid file and the runtime directory whose owner
// the daemon must run as.
#include "tavo-syslog/job_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "syslogng/small_file.h"

namespace tavo::tool {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Builds files, links and directories in temporary directories and checks what the job's readers
// make of them. ReadStartRefusal and FindJobDaemon get real paths, because file type, mode, owner
// and modification time decide their answers, while ParsePid is given plain text. The tables hold
// a function per case that sets up the path, and the loop below each table then calls the reader
// once. The modification time matters in two ways: it tells a fresh refusal from an old one, and
// it is the daemon's start time. This helper sets it, with the access time, to a whole second.
void SetMtime(const std::string &path, std::time_t when) {
  const utimbuf times{when, when};
  ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

TEST(ReadStartRefusalTest, ShowsOnlyAFreshSmallRegularFilesFirstLineEscaped) {
  // Cases that pass a limit near this moment depend on it being read before the files are written.
  // The fresh case uses now - 1, which leaves room for a file system clock that runs slightly
  // behind time().
  const std::time_t now = std::time(nullptr);
  // The two lengths enclose the size limit: 4096 bytes without a line feed are still shown in
  // full, 5000 and a line feed give nothing at all, not a shortened line.
  const std::string longLine(5000, 'x');
  const std::string fullLine(4096, 'y');
  const struct {
    const char *name;
    // Makes what is at `path` in `dir`; nothing for a missing file.
    std::function<void(const TempDir &dir, const std::string &path)> make;
    // The oldest modification time that still counts. With the file an hour old, a limit of now
    // gives no refusal, while 0 accepts any age and gives "old reason".
    std::time_t notBefore;
    // std::nullopt means that there is no refusal to show; an empty string means that there was
    // one but no reason was written. Callers must not treat the two alike.
    std::optional<std::string> expected;
  } cases[] = {
      {"missing", [](const TempDir &, const std::string &) {}, 0, std::nullopt},
      {"fresh",
       [](const TempDir &, const std::string &path) {
         WriteFile(path, "settings: cannot load /etc/client.conf\n");
       },
       now - 1, "settings: cannot load /etc/client.conf"},
      {"the first line only, a line feed optional",
       [](const TempDir &, const std::string &path) { WriteFile(path, "refused\nsecond line"); }, 0,
       "refused"},
      {"an earlier refusal's",
       [now](const TempDir &, const std::string &path) {
         WriteFile(path, "old reason\n");
         SetMtime(path, now - 3600);
       },
       now, std::nullopt},
      {"any age for status",
       [now](const TempDir &, const std::string &path) {
         WriteFile(path, "old reason\n");
         SetMtime(path, now - 3600);
       },
       0, "old reason"},
      {"control bytes escaped",
       [](const TempDir &, const std::string &path) {
         // Holds an escape, a carriage return and a bell, which a terminal would act on. They come
         // out as the visible texts \x1b, \r and \x07, while the final line feed only ends the
         // line and is not shown.
         WriteFile(path, std::string("bad \x1b[31mvalue\r\x07\n"));
       },
       0, "bad \\x1b[31mvalue\\r\\x07"},
      {"empty: a refusal without a reason",
       [](const TempDir &, const std::string &path) { WriteFile(path, ""); }, 0, ""},
      {"as long as allowed",
       [&fullLine](const TempDir &, const std::string &path) { WriteFile(path, fullLine); }, 0,
       fullLine},
      {"too long",
       [&longLine](const TempDir &, const std::string &path) { WriteFile(path, longLine + "\n"); },
       0, std::nullopt},
      {"a symbolic link to a fresh file",
       [](const TempDir &dir, const std::string &path) {
         // The target is a fresh regular file that would be accepted under its own name, so the
         // link itself must be what is refused.
         WriteFile(dir.File("elsewhere"), "planted\n");
         ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), path.c_str()), 0);
       },
       0, std::nullopt},
      {"a FIFO, which must not hang the reader",
       [](const TempDir &, const std::string &path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       0, std::nullopt},
      {"a directory",
       [](const TempDir &, const std::string &path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
       0, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, because the same file name is used as a file, a link, a FIFO
    // and a directory in turn.
    const TempDir dir;
    const std::string path = dir.File("start-refused");
    // A failed assertion inside the function leaves only that function. The failure is recorded,
    // and the check below still runs on whatever was made.
    c.make(dir, path);
    EXPECT_EQ(ReadStartRefusal(path, c.notBefore), c.expected);
  }
}

// The number must fit a positive pid_t: 2147483647 is the largest 32-bit signed value and is
// taken, one more is refused, and so are twenty digits, which would overflow 64 bits as well. Zero
// and negative numbers matter because kill() takes them for process groups or for every process it
// may signal.
TEST(ParsePidTest, TakesDecimalDigitsAndOneLineFeedOnly) {
  const struct {
    const char *text;
    std::optional<pid_t> expected;
  } cases[] = {
      {"4242", 4242},
      {"4242\n", 4242},
      {"1", 1},
      {"2147483647", 2147483647},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"+12", std::nullopt},
      {" 12", std::nullopt},
      {"12 \n", std::nullopt},
      {"12\n\n", std::nullopt},
      {"12\r\n", std::nullopt},
      {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"12abc", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    EXPECT_EQ(syslogng::ParsePid(c.text), c.expected);
  }
}

// The daemon is known only from a pid file in a runtime directory that no one
// but its owner can write to; its owner is the user the daemon must run as.
TEST(FindJobDaemonTest, NamesThePidFilesProcessAndTheDirectorysOwner) {
  // A fixed time long past, so the daemon's start time can match it only if it was read from the
  // pid file's modification time and not from the clock.
  constexpr std::time_t kWritten = 1700000000;
  const struct {
    const char *name;
    // Makes the runtime directory `dir` (its pid file syslog-ng.pid) in `top`.
    std::function<void(const TempDir &top, const std::string &dir)> make;
    bool known;
    // Looked for inside the message, because the rest may hold paths that change with each
    // temporary directory.
    std::string problem;  // a part of the problem, when not known
  } cases[] = {
      {"a private directory with a pid file",
       [](const TempDir &, const std::string &dir) {
         ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
         WriteFile(dir + "/syslog-ng.pid", "4242\n");
       },
       true, ""},
      {"no runtime directory", [](const TempDir &, const std::string &) {}, false,
       "no daemon of the job runs ("},
      {"no pid file",
       [](const TempDir &, const std::string &dir) { ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0); },
       false, "its pid file "},
      {"a pid file without a process id",
       [](const TempDir &, const std::string &dir) {
         ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
         // Begins with a valid number, so it also shows that a process id followed by anything
         // more is not cut down to its first part.
         WriteFile(dir + "/syslog-ng.pid", "4242 4243\n");
       },
       false, "holds no process id"},
      {"a pid file that is a symbolic link",
       [](const TempDir &top, const std::string &dir) {
         ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
         WriteFile(top.File("pid"), "4242\n");
         // The linked file holds a valid process id, so only the link can be the reason for the
         // refusal.
         ASSERT_EQ(::symlink(top.File("pid").c_str(), (dir + "/syslog-ng.pid").c_str()), 0);
       },
       false, "is a symbolic link"},
      {"a directory that the group can write to",
       [](const TempDir &, const std::string &dir) {
         ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
         // The mode is set by chmod because mkdir's is reduced by the umask: under 022, a
         // requested 0770 would become 0750 and the group could not write.
         ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
         WriteFile(dir + "/syslog-ng.pid", "4242\n");
       },
       false, "is not the job's runtime directory"},
      {"a directory that others can write to",
       [](const TempDir &, const std::string &dir) {
         ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
         // With 0702 the group has no rights at all, so this case rests on the write bit for
         // others alone.
         ASSERT_EQ(::chmod(dir.c_str(), 0702), 0);
         WriteFile(dir + "/syslog-ng.pid", "4242\n");
       },
       false, "is not the job's runtime directory"},
      {"a symbolic link to a private directory",
       [](const TempDir &top, const std::string &dir) {
         ASSERT_EQ(::mkdir(top.File("real").c_str(), 0700), 0);
         WriteFile(top.File("real") + "/syslog-ng.pid", "4242\n");
         // The real directory is private and its pid file is good. Only reaching it through a link
         // is wrong, since the check has to be about the name itself and not what it leads to.
         ASSERT_EQ(::symlink(top.File("real").c_str(), dir.c_str()), 0);
       },
       false, "is not the job's runtime directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir top;
    const std::string dir = top.File("run");
    const std::string pidFile = dir + "/syslog-ng.pid";
    c.make(top, dir);
    // Some cases make no pid file, and setting the time of a missing one would fail the test for
    // the wrong reason. Both access and utime follow links, so for the linked pid file the
    // target's time is set.
    if (::access(pidFile.c_str(), F_OK) == 0) {
      SetMtime(pidFile, kWritten);
    }
    const JobDaemon daemon = FindJobDaemon(dir, pidFile);
    EXPECT_EQ(daemon.Known(), c.known) << daemon.problem;
    if (c.known) {
      EXPECT_EQ(daemon.pid, 4242);
      // The test created the directory itself, so its owner is the effective user of this process.
      EXPECT_EQ(daemon.uid, ::geteuid());
      EXPECT_EQ(daemon.started, kWritten);
    } else {
      EXPECT_NE(daemon.problem.find(c.problem), std::string::npos) << daemon.problem;
    }
  }
}

}  // namespace
}  // namespace tavo::tool
