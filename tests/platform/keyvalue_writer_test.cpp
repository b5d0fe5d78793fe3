// QUILCFileSetKeys: how pairs merge into an existing file, what it refuses, and
// that every failure leaves the old file and no temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "settings_calls.h"
#include "support/temp_dir.h"
#include "tavo_platform.h"
#include "unique_fd.h"

namespace {

using tavo::testing::MakeHash;
using tavo::testing::Pairs;
using tavo::testing::ReadFile;
using tavo::testing::SetKeys;
using tavo::testing::TempDir;
using tavo::testing::WriteFile;

// Compared with the directory listing after a call: the target alone, so a temporary file left
// behind, or a file created for a refused path, shows up as an extra name.
const std::vector<std::string> kOnlySettings = {"settings.conf"};

// Each test gets its own instance, and with it a fresh directory in which settings.conf does not
// exist until the test or the call under test creates it.
class KeyValueWriterTest : public ::testing::Test {
 protected:
  // Declared before file_, whose initializer calls dir_.File; members are initialized in
  // declaration order, so swapping the two would use the directory before it exists.
  TempDir dir_;
  std::string file_ = dir_.File("settings.conf");
};

// Gives the permission bits with the set-id and sticky bits, without the file type. A failed stat
// gives 0, which equals none of the modes the tests expect, so a missing file fails the
// comparison.
mode_t ModeOf(const std::string &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return 0;
  }
  return info.st_mode & 07777;
}

TEST_F(KeyValueWriterTest, MergesPairsIntoTheFile) {
  struct Case {
    const char *name;
    std::optional<std::string> before;  // nothing: no file yet
    Pairs pairs;
    std::string after;
  };
  // The first line of a key takes the new value and later lines of that key go, parseable or not:
  // with b set to 3, the lines b="1", a="x", b="2", b=broken become b="3", a="x". A key with no
  // line yet is appended, after a line feed is added if the last line lacks one; a kept last line
  // stays without it.
  const Case cases[] = {
      {"new file", std::nullopt, {{"b", "2"}, {"a", "1"}}, "b=\"2\"\na=\"1\"\n"},
      {"other lines kept byte for byte",
       "# comment \"quoted\"\n\n  odd = line\r\nother=\"x\"\r\nno "
       "equals\nport=\"514\"\ntail=\"t\"\n",
       {{"port", "601"}},
       "# comment \"quoted\"\n\n  odd = line\r\nother=\"x\"\r\nno "
       "equals\nport=\"601\"\ntail=\"t\"\n"},
      {"replaced where it stands",
       "a=\"1\"\nb=\"2\"\nc=\"3\"\n",
       {{"b", "9"}},
       "a=\"1\"\nb=\"9\"\nc=\"3\"\n"},
      {"later lines of the key dropped",
       "b=\"1\"\na=\"x\"\nb=\"2\"\nb=broken\n",
       {{"b", "3"}},
       "b=\"3\"\na=\"x\"\n"},
      {"unparseable first line replaced",
       "b=broken\nkeep=\"k\"\nb=\"2\"\n",
       {{"b", "3"}},
       "b=\"3\"\nkeep=\"k\"\n"},
      {"new keys appended in insertion order",
       "x=\"1\"\n",
       {{"z", "26"}, {"m", "13"}, {"x", "0"}},
       "x=\"0\"\nz=\"26\"\nm=\"13\"\n"},
      {"similar keys untouched",
       "port2=\"1\"\nport =\"2\"\n#port=\"3\"\n",
       {{"port", "4"}},
       "port2=\"1\"\nport =\"2\"\n#port=\"3\"\nport=\"4\"\n"},
      {"last line without line feed, key appended", "a=\"1\"", {{"b", "2"}}, "a=\"1\"\nb=\"2\"\n"},
      {"last line without line feed, replaced",
       "a=\"1\"\nb=\"2\"",
       {{"b", "3"}},
       "a=\"1\"\nb=\"3\"\n"},
      {"last line without line feed, kept",
       "a=\"1\"\nz=\"end\"",
       {{"a", "2"}},
       "a=\"2\"\nz=\"end\""},
      {"no pairs", "# only\nx", {}, "# only\nx"},
      {"value escaped", std::nullopt, {{"v", "a\\\"\n\r"}}, "v=\"a\\\\\\\"\\n\\r\"\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, so each first puts the file into its own starting state. A case
    // without a file has to remove what the case before wrote; for the first case there is nothing
    // to remove, and the failing unlink does no harm.
    if (c.before) {
      WriteFile(file_, *c.before);
    } else {
      ::unlink(file_.c_str());
    }
    EXPECT_EQ(SetKeys(file_, c.pairs), 0);
    EXPECT_EQ(ReadFile(file_), c.after);
    EXPECT_EQ(dir_.Names(), kOnlySettings);
  }
}

TEST_F(KeyValueWriterTest, ExistingFileKeepsItsMode) {
  // None of these is 0644, the mode a new file gets, so a save that replaced the file without
  // carrying its mode over would fail in each pass.
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}}) {
    SCOPED_TRACE(mode);
    WriteFile(file_, "a=\"1\"\n");
    // Set explicitly, because the mode of a file written by the test depends on the umask and,
    // from the second pass on, on the pass before.
    ASSERT_EQ(::chmod(file_.c_str(), mode), 0);
    ASSERT_EQ(SetKeys(file_, {{"a", "2"}}), 0);
    EXPECT_EQ(ModeOf(file_), mode);
  }
}

TEST_F(KeyValueWriterTest, NewFileGets0644WhateverTheUmask) {
  // With this umask a plain open asking for 0644 would give 0600, so the expected mode shows that
  // the call sets it apart from creation. The umask belongs to the whole process, so it is put
  // back before the ASSERT below, which may leave the test early.
  const mode_t saved = ::umask(077);
  const int result = SetKeys(file_, {{"a", "1"}});
  ::umask(saved);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(ModeOf(file_), 0644U);
}

TEST_F(KeyValueWriterTest, RefusalsLeaveTheFileUntouched) {
  struct Case {
    const char *name;
    Pairs pairs;
    int flags;
    const char *lineTemplate;
  };
  const char *const good = QUILC_KEY_VALUE_LINE_TEMPLATE;
  // Each case breaks one rule and keeps the rest valid, so a refusal can be traced to that rule.
  // The overlong value is one byte past QUILC_KEY_VALUE_MAX_LENGTH, and the last case puts a good
  // pair first to show that it is not written before the bad one is noticed.
  const Case cases[] = {
      {"null template", {{"a", "2"}}, 0, nullptr},
      {"printf-style other template", {{"a", "2"}}, 0, "%s=%s\n"},
      {"template without line feed", {{"a", "2"}}, 0, "%s=\"%s\""},
      {"template with extra text", {{"a", "2"}}, 0, "%s=\"%s\"\n\n"},
      {"non-zero flags", {{"a", "2"}}, 1, good},
      {"empty key", {{"", "2"}}, 0, good},
      {"key holding =", {{"a=b", "2"}}, 0, good},
      {"key holding a double quote", {{"a\"b", "2"}}, 0, good},
      {"key holding a line feed", {{"a\nb", "2"}}, 0, good},
      {"key holding a carriage return", {{"a\rb", "2"}}, 0, good},
      {"overlong value", {{"a", std::string(QUILC_KEY_VALUE_MAX_LENGTH + 1, 'v')}}, 0, good},
      {"bad pair after a good one", {{"a", "2"}, {"", "x"}}, 0, good},
  };
  const std::string before = "a=\"1\"\n# keep\n";
  // A path with no file, tried with the same bad arguments, to show that a refusal does not create
  // the target either.
  const std::string absent = dir_.File("absent.conf");
  WriteFile(file_, before);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Negative covers a refusal at either stage: SetKeys gives -1000 when the hash does not accept
    // a pair, and otherwise passes on the result of QUILCFileSetKeys.
    EXPECT_LT(SetKeys(file_, c.pairs, c.flags, c.lineTemplate), 0);
    EXPECT_EQ(ReadFile(file_), before);
    EXPECT_LT(SetKeys(absent, c.pairs, c.flags, c.lineTemplate), 0);
    EXPECT_EQ(dir_.Names(), kOnlySettings);
  }
}

TEST_F(KeyValueWriterTest, NullPathOrHashIsRefused) {
  // Calls the C function directly, since the SetKeys wrapper takes a std::string path and builds
  // its own hash, and so cannot pass a null for either.
  auto hash = MakeHash({{"a", "1"}});
  ASSERT_TRUE(hash);
  EXPECT_LT(QUILCFileSetKeys(nullptr, hash.get(), 0, QUILC_KEY_VALUE_LINE_TEMPLATE), 0);
  EXPECT_LT(QUILCFileSetKeys(file_.c_str(), nullptr, 0, QUILC_KEY_VALUE_LINE_TEMPLATE), 0);
  EXPECT_NE(::access(file_.c_str(), F_OK), 0);
}

TEST_F(KeyValueWriterTest, TargetThatIsADirectoryFailsCleanly) {
  ASSERT_EQ(::mkdir(file_.c_str(), 0755), 0);
  EXPECT_LT(SetKeys(file_, {{"a", "1"}}), 0);
  EXPECT_EQ(dir_.Names(), kOnlySettings);
}

// A target that exists but cannot be read (here a link to a directory, which
// the rename alone would happily replace) must not be overwritten as if empty.
TEST_F(KeyValueWriterTest, UnreadableTargetIsNotReplaced) {
  const std::string directory = dir_.File("elsewhere");
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(directory.c_str(), file_.c_str()), 0);
  EXPECT_LT(SetKeys(file_, {{"a", "1"}}), 0);
  struct stat info {};
  // lstat describes the link itself; stat would follow it and report the directory, hiding whether
  // the link was replaced.
  ASSERT_EQ(::lstat(file_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"elsewhere", "settings.conf"}));
}

TEST_F(KeyValueWriterTest, MissingDirectoryFailsCleanly) {
  EXPECT_LT(SetKeys(dir_.File("missing/settings.conf"), {{"a", "1"}}), 0);
  EXPECT_TRUE(dir_.Names().empty());
}

TEST_F(KeyValueWriterTest, PathWithoutFileNameFails) {
  EXPECT_LT(SetKeys(dir_.File(""), {{"a", "1"}}), 0);
  EXPECT_TRUE(dir_.Names().empty());
}

// The rename itself failing (the target is a directory) must remove the fully
// written temporary file.
TEST_F(KeyValueWriterTest, FailedRenameRemovesTheTemporaryFile) {
  ASSERT_EQ(::mkdir(file_.c_str(), 0755), 0);
  // Called without SetKeys, so that reading the existing target plays no part and the failure
  // comes from putting the new content in place.
  EXPECT_EQ(tavo::platform::ReplaceFileAtomically(file_.c_str(), "a=\"1\"\n"), -1);
  EXPECT_EQ(dir_.Names(), kOnlySettings);
}

// Runs SetKeys in a child whose file size limit is `limit` bytes, so writing a
// larger file fails part way (EFBIG). Returns the call's result, or -1000 when
// the child did not report one.
int SetKeysWithFileSizeLimit(const std::string &path, const Pairs &pairs, rlim_t limit) {
  // The limit and the signal setting apply to a whole process, and a lowered hard limit cannot be
  // raised again without privilege, so they are confined to a child that ends after one call.
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit fileSize{limit, limit};
    // By default SIGXFSZ ends the process when a write goes past the limit. Ignoring it lets the
    // write return EFBIG, so the call's own error path runs.
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
      // Any status above 1 marks a setup failure, which the parent turns into -1000 instead of
      // taking it for a failed save.
      std::_Exit(200);
    }
    // _Exit skips destructors, exit handlers and buffered output, which the child holds as copies
    // of the parent's. The result is reduced to 0 or 1 because an exit status keeps only eight
    // bits: -1 would arrive as 255 and look like a setup failure.
    std::_Exit(SetKeys(path, pairs) == 0 ? 0 : 1);
  }
  int status = 0;
  // The fork result is tested first, as waitpid with -1 would wait for any child at all.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) > 1) {
    return -1000;
  }
  return WEXITSTATUS(status) == 0 ? 0 : -1;
}

TEST_F(KeyValueWriterTest, FailedWriteKeepsTheOldFile) {
  const std::string before = "a=\"1\"\n# keep\n";
  WriteFile(file_, before);
  // The new content would be 1012 bytes, 1005 for the line of a and 7 for the comment, well over
  // the limit of 64. Expecting exactly -1 tells a failed save from a child that could not be set
  // up, which gives -1000.
  EXPECT_EQ(SetKeysWithFileSizeLimit(file_, {{"a", std::string(1000, 'v')}}, 64), -1);
  EXPECT_EQ(ReadFile(file_), before);
  EXPECT_EQ(dir_.Names(), kOnlySettings);
}

// Files that writers killed before their rename left beside the target are
// removed by the next save; anything else, and a temporary file whose lock a
// live writer holds, stays.
TEST_F(KeyValueWriterTest, SaveSweepsOnlyUnlockedLeftoversOfItsOwnTarget) {
  enum Kind { kFile, kLockedFile, kDirectory, kLinkToFile };
  struct Case {
    const char *name;
    Kind kind;
    bool removed;
  };
  // A leftover is a regular file named with a dot, the target's name, another dot and six letters
  // or digits. The kept names each miss one part of that: five or seven characters, a hyphen among
  // them, no leading dot, a hyphen for the second dot, or another target.
  const Case cases[] = {
      {".settings.conf.AbC123", kFile, true},        {".settings.conf.zzzzzz", kFile, true},
      {".settings.conf.Q1w2E3", kLockedFile, false}, {".settings.conf.AbC12", kFile, false},
      {".settings.conf.AbC1234", kFile, false},      {".settings.conf.AbC-12", kFile, false},
      {"settings.conf.AbC123", kFile, false},        {".settings.conf-AbC123", kFile, false},
      {".other.conf.AbC123", kFile, false},          {".settings.conf.D1r123", kDirectory, false},
      {".settings.conf.L1nk23", kLinkToFile, false},
  };
  const std::string linked = dir_.File("linked");
  WriteFile(linked, "linked content");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string planted = dir_.File(c.name);
    // Lives for one pass of the loop, so the lock is dropped before the next case.
    tavo::UniqueFd holder;
    switch (c.kind) {
      case kFile:
        WriteFile(planted, "half a file");
        break;
      case kLockedFile:
        WriteFile(planted, "being written");
        holder.Reset(::open(planted.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(holder.Valid());
        // flock locks belong to the open file description, not the process, so this one also
        // conflicts with a lock tried through a separate open during the save, although both
        // happen in this process.
        ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
        break;
      case kDirectory:
        ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
        break;
      case kLinkToFile:
        ASSERT_EQ(::symlink(linked.c_str(), planted.c_str()), 0);
        break;
    }
    ASSERT_EQ(SetKeys(file_, {{"a", "1"}}), 0);
    EXPECT_EQ(ReadFile(file_), "a=\"1\"\n");
    struct stat info {};
    // lstat sees a planted link as itself, so a removed link is not confused with one whose target
    // is gone.
    EXPECT_EQ(::lstat(planted.c_str(), &info) != 0, c.removed);
    EXPECT_EQ(ReadFile(linked), "linked content");
    // Clears what the save rightly kept, so the next case starts with the same two names. For a
    // file already swept the unlink just fails.
    if (c.kind == kDirectory) {
      ::rmdir(planted.c_str());
    } else {
      ::unlink(planted.c_str());
    }
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"linked", "settings.conf"}));
  }
}

// Several leftovers, as a writer killed again and again leaves them, all go at
// the next save, also when there is no target file yet.
TEST_F(KeyValueWriterTest, SaveSweepsEveryLeftover) {
  for (const char *name :
       {".settings.conf.aaaaaa", ".settings.conf.bbbbbb", ".settings.conf.ccc123"}) {
    WriteFile(dir_.File(name), "partial");
  }
  ASSERT_EQ(SetKeys(file_, {{"a", "1"}}), 0);
  EXPECT_EQ(dir_.Names(), kOnlySettings);
}

// A leftover of another user is not ours to remove.
TEST_F(KeyValueWriterTest, SaveKeepsALeftoverOfAnotherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  const std::string planted = dir_.File(".settings.conf.N0b0dy");
  WriteFile(planted, "someone else's");
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  ASSERT_EQ(SetKeys(file_, {{"a", "1"}}), 0);
  EXPECT_EQ(ReadFile(planted), "someone else's");
}

}  // namespace
