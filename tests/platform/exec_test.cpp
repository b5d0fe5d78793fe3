// QUILCExecl, QUILCPopen and QUILCPclose, run against probe_child, which
// reports its argv, environment, descriptors and signal state and exits as
// told through its environment.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tavo_platform.h"

namespace {

// Runs the probe program through the three calls and checks both what the child received and what
// is left in the parent. Under QUILCExecl the probe writes its report to the file named by
// PROBE_REPORT; under QUILCPopen the report arrives through the stream, which is read to its end
// before QUILCPclose where the exact status matters. Either way the report becomes a list of lines
// that the tests search by whole line or by prefix. The guard classes change signals, standard
// streams or the working directory and undo it when their scope ends, so a test's block structure
// decides what the child sees.
constexpr const char *kProbe = TAVO_PROBE_CHILD_PATH;

// Line feeds are dropped, an empty line in the middle is kept, and a last line without a line feed
// still counts; empty text gives no lines.
std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

// Compares whole lines, which lets a bare "fds" or "sigblk" stand for an empty list: a line with
// anything after the word does not match.
bool Contains(const std::vector<std::string> &lines, const std::string &line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// rfind with position 0 can match only at the start of the line. Used to show that something is
// absent whatever its value would be.
bool AnyStartsWith(const std::vector<std::string> &lines, const std::string &prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string &line) { return line.rfind(prefix, 0) == 0; });
}

// Whether this process has no child left, running or unreaped.
bool NoChildLeft() {
  // With WNOHANG, waitpid gives 0 for a child still running and a pid for a finished one, so both
  // count as a child left. A finished child is reaped by the check itself, so asking twice can
  // give false and then true.
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The number of descriptors this process holds.
int CountOpenDescriptors() {
  // A failed listing has to be reported here: two failed counts would both be -1 and compare as
  // equal.
  DIR *dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    ADD_FAILURE() << "cannot list /proc/self/fd";
    return -1;
  }
  int count = 0;
  while (const dirent *entry = ::readdir(dir)) {
    // Skips "." and ".."; the other entries are descriptor numbers.
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  ::closedir(dir);
  return count - 1;  // the listing's own descriptor
}

// Every line `stream` yields up to end of file.
std::vector<std::string> ReadLines(FILE *stream) {
  // fgets cuts a line longer than 255 characters into pieces, so the pieces are joined first and
  // split into lines only at the end.
  std::string text;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, stream) != nullptr) {
    text += chunk;
  }
  return SplitLines(text);
}

// A descriptor opened without close-on-exec, as a careless caller might.
class CarelessDescriptor {
 public:
  // With O_CLOEXEC, exec would close the descriptor by itself, and the tests could not tell
  // whether the call under test keeps it from the child.
  CarelessDescriptor() : fd_(::open("/dev/null", O_RDONLY)) {}  // NOLINT(android-cloexec-open)
  ~CarelessDescriptor() { ::close(fd_); }
  // A copy would close the same descriptor number a second time.
  CarelessDescriptor(const CarelessDescriptor &) = delete;
  CarelessDescriptor &operator=(const CarelessDescriptor &) = delete;
  [[nodiscard]] int Get() const { return fd_; }

 private:
  int fd_;
};

// While it lives, this process ignores SIGPIPE and this thread blocks SIGUSR1,
// as a calling program might; the child must start with neither.
class CallerSignalState {
 public:
  CallerSignalState() {
    // An ignored signal stays ignored across exec and a blocked one stays blocked, so the child is
    // clean only if the call resets both.
    old_pipe_ = std::signal(SIGPIPE, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
  }
  ~CallerSignalState() {
    // Puts back the whole former mask instead of unblocking SIGUSR1, which may have been blocked
    // before. The mask belongs to the thread, so the guard must end on the thread that made it.
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    std::signal(SIGPIPE, old_pipe_);
  }
  CallerSignalState(const CallerSignalState &) = delete;
  CallerSignalState &operator=(const CallerSignalState &) = delete;

 private:
  void (*old_pipe_)(int) = SIG_DFL;
  sigset_t old_mask_{};
};

// While it lives, the standard stream `fd` of this process writes to `path`.
class RedirectedStream {
 public:
  RedirectedStream(int fd, const std::string &path) : fd_(fd) {
    // Text already buffered must reach the old target; flushed later, it would land in the file.
    std::fflush(nullptr);
    // The copy gets the lowest free number from 10 up, clear of the standard streams, and is
    // closed on exec so that the child does not receive it.
    saved_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 10);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(saved_, 0);
    EXPECT_GE(file, 0);
    // dup2 does not carry over close-on-exec, so the child inherits the redirected stream although
    // the file was opened with that flag.
    EXPECT_EQ(::dup2(file, fd_), fd_);
    ::close(file);
  }
  ~RedirectedStream() {
    // Flushes while the stream still leads to the file; after the dup2 the captured text would go
    // to the old target.
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  RedirectedStream(const RedirectedStream &) = delete;
  RedirectedStream &operator=(const RedirectedStream &) = delete;

 private:
  int fd_;
  int saved_ = -1;
};

// While it lives, the working directory is `path`.
class WorkingDirectory {
 public:
  // Keeps the old directory as an open descriptor, not a name, so that fchdir finds it again even
  // if it has been renamed.
  explicit WorkingDirectory(const std::string &path)
      : saved_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(::chdir(path.c_str()), 0);
  }
  ~WorkingDirectory() {
    EXPECT_EQ(::fchdir(saved_), 0);
    ::close(saved_);
  }
  WorkingDirectory(const WorkingDirectory &) = delete;
  WorkingDirectory &operator=(const WorkingDirectory &) = delete;

 private:
  int saved_;
};

// "/a/b/probe" gives "/a/b". The path needs a slash: without one, rfind finds nothing and the
// whole text comes back.
std::string DirectoryOf(const std::string &path) { return path.substr(0, path.rfind('/')); }

class ProgramCallTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a variable left set would steer the probe in
  // the next test.
  void TearDown() override {
    for (const char *name :
         {"PROBE_REPORT", "PROBE_SPEAK", "PROBE_FLOOD", "PROBE_EXIT", "PROBE_SEEN", "PROBE_GONE"}) {
      ::unsetenv(name);
    }
    EXPECT_TRUE(NoChildLeft());
  }

  // Replaces an existing value, which the loops over PROBE_EXIT need. A failed assertion here
  // leaves only this helper; the test goes on.
  static void Set(const char *name, const char *value) { ASSERT_EQ(::setenv(name, value, 1), 0); }

  // Makes QUILCExecl's probe write its report to a file of the test's own.
  void ReportToFile() { Set("PROBE_REPORT", report_.c_str()); }
  [[nodiscard]] std::vector<std::string> Report() const {
    return SplitLines(tavo::testing::ReadFile(report_));
  }

  // Must stay declared before report_, whose initializer calls it.
  tavo::testing::TempDir dir_;
  std::string report_ = dir_.File("report");
};

using ExeclTest = ProgramCallTest;
using PopenTest = ProgramCallTest;

TEST_F(ExeclTest, PassesArgumentsVerbatimWithoutAShell) {
  ReportToFile();
  const std::string shellRan = dir_.File("shell-ran");
  // A shell that saw either text would run touch and create the file, so the file's absence at the
  // end shows that none did.
  const std::string substitution = "$(touch " + shellRan + ")";
  const std::string backticks = "`touch " + shellRan + "`";
  ASSERT_EQ(QUILCExecl(kProbe, 1, "two words", "\"double\" 'single'", "a;b", substitution.c_str(),
                       backticks.c_str(), "*", "", "x > y", nullptr),
            0);
  const std::vector<std::string> expected = {
      std::string("arg 0 ") + kProbe,
      "arg 1 two words",
      "arg 2 \"double\" 'single'",
      "arg 3 a;b",
      "arg 4 " + substitution,
      "arg 5 " + backticks,
      "arg 6 *",
      "arg 7 ",
      "arg 8 x > y",
  };
  std::vector<std::string> args;
  // Keeps the order and the numbers, so an argument that was split or dropped shows: losing the
  // empty argument 7 would turn "x > y" into argument 7.
  for (const std::string &line : Report()) {
    if (line.rfind("arg ", 0) == 0) {
      args.push_back(line);
    }
  }
  EXPECT_EQ(args, expected);
  struct stat unused {};
  EXPECT_NE(::stat(shellRan.c_str(), &unused), 0) << "a shell ran the arguments";
}

TEST_F(ExeclTest, ChildSeesTheEnvironmentOfTheMomentOfTheCall) {
  ReportToFile();
  Set("PROBE_GONE", "before");
  ASSERT_EQ(QUILCExecl(kProbe, 1, nullptr), 0);
  // Shows that the variable does reach the child, without which its absence in the second run
  // would prove nothing.
  EXPECT_TRUE(Contains(Report(), "env PROBE_GONE=before"));

  Set("PROBE_SEEN", "fresh");
  ASSERT_EQ(::unsetenv("PROBE_GONE"), 0);
  ASSERT_EQ(QUILCExecl(kProbe, 187, nullptr), 0);
  const std::vector<std::string> report = Report();
  EXPECT_TRUE(Contains(report, "env PROBE_SEEN=fresh"));
  EXPECT_FALSE(AnyStartsWith(report, "env PROBE_GONE"));
}

TEST_F(ExeclTest, ChildStartsWithNullInputNoStrayDescriptorAndDefaultSignals) {
  ReportToFile();
  const CarelessDescriptor careless;
  // If a standard stream were closed in this process, open would return its number, and the
  // descriptor would not be a stray one.
  ASSERT_GT(careless.Get(), STDERR_FILENO);
  {
    const CallerSignalState signals;
    ASSERT_EQ(QUILCExecl(kProbe, 1, nullptr), 0);
  }
  const std::vector<std::string> report = Report();
  EXPECT_TRUE(Contains(report, "fds")) << "the child holds descriptors of the caller's";
  EXPECT_TRUE(Contains(report, "stdin null"));
  EXPECT_TRUE(Contains(report, "sigblk")) << "the child has signals blocked";
  EXPECT_TRUE(Contains(report, "sigign")) << "the child has signals ignored";
}

TEST_F(ExeclTest, ChildWritesToTheCallersStandardOutputAndError) {
  ReportToFile();
  Set("PROBE_SPEAK", "1");
  const std::string out = dir_.File("stdout");
  const std::string err = dir_.File("stderr");
  // Checked only after the block: a failure reported while standard output is redirected would be
  // printed into the captured file.
  int result = -1;
  {
    const RedirectedStream redirectOut(STDOUT_FILENO, out);
    const RedirectedStream redirectErr(STDERR_FILENO, err);
    result = QUILCExecl(kProbe, 1, nullptr);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(tavo::testing::ReadFile(out), "probe stdout\n");
  EXPECT_EQ(tavo::testing::ReadFile(err), "probe stderr\n");
}

TEST_F(ExeclTest, OnlyExitStatusZeroIsSuccess) {
  struct Case {
    const char *exit;
    bool success;
  };
  const Case cases[] = {{"0", true}, {"1", false}, {"3", false}, {"255", false}, {"kill", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.exit);
    // Without PROBE_REPORT the report goes to the probe's standard output, as the QUILCPopen tests
    // use it, and would mix with the test's own output.
    Set("PROBE_REPORT", "/dev/null");
    Set("PROBE_EXIT", c.exit);
    const int result = QUILCExecl(kProbe, 1, nullptr);
    if (c.success) {
      EXPECT_EQ(result, 0);
    } else {
      EXPECT_LT(result, 0);
    }
    EXPECT_TRUE(NoChildLeft());
  }
}

TEST_F(ExeclTest, ProgramThatCannotRunIsNegative) {
  // From the probe's own directory, so that the relative paths name a program
  // that exists and is refused for being relative, not for being missing.
  const WorkingDirectory here(DirectoryOf(kProbe));
  struct Case {
    const char *name;
    const char *path;
  };
  const Case cases[] = {
      {"missing", "/nonexistent/program"}, {"directory", "/"}, {"relative", "probe_child"},
      {"dot-relative", "./probe_child"},   {"empty", ""},      {"null", nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(QUILCExecl(c.path, 1, "x", nullptr), 0);
    EXPECT_TRUE(NoChildLeft());
  }
}

TEST_F(PopenTest, StreamCarriesTheOutputAndCloseReturnsTheStatus) {
  struct Case {
    const char *exit;
    int status;  // -1: any negative
  };
  const Case cases[] = {{"0", 0}, {"3", 3}, {"255", 255}, {"kill", -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.exit);
    Set("PROBE_EXIT", c.exit);
    FILE *stream = QUILCPopen(kProbe, "r", "hello world", "$(x);y", nullptr);
    ASSERT_NE(stream, nullptr);
    // Reads to end of file before closing; closed earlier, the probe could die of SIGPIPE and its
    // exit status would be lost.
    const std::vector<std::string> lines = ReadLines(stream);
    EXPECT_TRUE(Contains(lines, std::string("arg 0 ") + kProbe));
    EXPECT_TRUE(Contains(lines, "arg 1 hello world"));
    EXPECT_TRUE(Contains(lines, "arg 2 $(x);y"));
    EXPECT_FALSE(AnyStartsWith(lines, "arg 3"));
    const int status = QUILCPclose(stream);
    if (c.status < 0) {
      EXPECT_LT(status, 0);
    } else {
      EXPECT_EQ(status, c.status);
    }
    EXPECT_TRUE(NoChildLeft());
  }
}

TEST_F(PopenTest, ChildHasOnlyThePipeAndNullStreams) {
  Set("PROBE_SEEN", "fresh");
  const CarelessDescriptor careless;
  ASSERT_GT(careless.Get(), STDERR_FILENO);
  std::vector<std::string> lines;
  {
    const CallerSignalState signals;
    FILE *stream = QUILCPopen(kProbe, "r", nullptr);
    ASSERT_NE(stream, nullptr);
    // If another program inherited this read end, closing the stream here would not close the
    // pipe, and a child still writing would get no SIGPIPE.
    const int flags = ::fcntl(::fileno(stream), F_GETFD);
    EXPECT_NE(flags & FD_CLOEXEC, 0) << "the stream's descriptor is inherited by other programs";
    lines = ReadLines(stream);
    EXPECT_EQ(QUILCPclose(stream), 0);
  }
  EXPECT_TRUE(Contains(lines, "fds")) << "the child holds descriptors of the caller's";
  EXPECT_TRUE(Contains(lines, "stdin null"));
  EXPECT_TRUE(Contains(lines, "stdout pipe"));
  EXPECT_TRUE(Contains(lines, "stderr null"));
  EXPECT_TRUE(Contains(lines, "env PROBE_SEEN=fresh"));
  EXPECT_TRUE(Contains(lines, "sigblk")) << "the child has signals blocked";
  EXPECT_TRUE(Contains(lines, "sigign")) << "the child has signals ignored";
}

TEST_F(PopenTest, ClosingBeforeTheEndEndsAWritingChild) {
  // The caller ignores SIGPIPE; the child, at the default action, dies of it
  // once the stream is closed, so the close does not hang.
  const CallerSignalState signals;
  Set("PROBE_FLOOD", "1");
  FILE *stream = QUILCPopen(kProbe, "r", nullptr);
  ASSERT_NE(stream, nullptr);
  char line[64];
  // One line received proves that the child is running and writing before the stream is closed.
  ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
  EXPECT_LT(QUILCPclose(stream), 0);
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(PopenTest, RefusedCallsReturnNullAndLeaveNothingBehind) {
  const WorkingDirectory here(DirectoryOf(kProbe));
  // Counted after the directory guard has opened its descriptor, which is still open at the second
  // count, so it cancels out.
  const int before = CountOpenDescriptors();
  struct Case {
    const char *name;
    const char *path;
    const char *mode;
  };
  // Of the modes only a plain "r" is taken; "re" and "r+" are refused although they begin with it.
  const Case cases[] = {
      {"write mode", kProbe, "w"},           {"read-write mode", kProbe, "r+"},
      {"mode with flags", kProbe, "re"},     {"empty mode", kProbe, ""},
      {"null mode", kProbe, nullptr},        {"missing program", "/nonexistent/program", "r"},
      {"relative path", "probe_child", "r"}, {"null path", nullptr, "r"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QUILCPopen(c.path, c.mode, nullptr), nullptr);
    EXPECT_TRUE(NoChildLeft());
  }
  EXPECT_EQ(CountOpenDescriptors(), before);
}

TEST_F(PopenTest, ManyRunsLeaveNoDescriptorAndNoChild) {
  const int before = CountOpenDescriptors();
  // Repetition makes a small leak plain: one descriptor lost per run would raise the count by 100.
  for (int i = 0; i < 100; ++i) {
    FILE *stream = QUILCPopen(kProbe, "r", "x", nullptr);
    ASSERT_NE(stream, nullptr);
    if (i % 2 == 0) {
      EXPECT_FALSE(ReadLines(stream).empty());
      EXPECT_EQ(QUILCPclose(stream), 0);
    } else {
      // Closed unread: the child may die of SIGPIPE, so any result will do.
      static_cast<void>(QUILCPclose(stream));
    }
    // A failed start between good ones puts the error path under the same final count.
    EXPECT_EQ(QUILCPopen("/nonexistent/program", "r", nullptr), nullptr);
  }
  EXPECT_EQ(CountOpenDescriptors(), before);
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(PopenTest, CloseOfAStreamNotFromPopenIsNegativeAndLeavesItOpen) {
  char text[] = "still readable";
  // A memory stream has no child behind it, so the close must recognize that the stream is not one
  // of its own.
  FILE *foreign = ::fmemopen(text, std::strlen(text), "r");
  ASSERT_NE(foreign, nullptr);
  EXPECT_LT(QUILCPclose(foreign), 0);
  // Reading the first character shows that the refused close neither closed the stream nor
  // consumed any of it; the caller still has to close it.
  EXPECT_EQ(std::fgetc(foreign), 's');
  std::fclose(foreign);
  EXPECT_LT(QUILCPclose(nullptr), 0);
}

}  // namespace
