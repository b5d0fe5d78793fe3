// SettingSave under faults: a file system that runs out of space or inodes,
// a saving process killed at random points, and writers saving at the same
// time. Whatever happens, the file loads as the old or the new record, and no
// temporary file outlives the writer that made it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fault/fault_support.h"
#include "support/record_fields.h"
#include "support/temp_dir.h"
#include "tavosyslogclient.h"
#include "unique_fd.h"

namespace tavo::testing {
namespace {

const std::vector<std::string> kOnlySettings = {"settings.conf"};

RecordFields SmallRecord() {
  return {0, "a.example", 514, 0, 0, 0, "/etc/ca-a.pem", {"kern", "user"}, {"err"}};
}

// Its file is larger than one 4 KiB page, so on a nearly full file system the
// write fails part way.
RecordFields LargeRecord() {
  return {0,          "b.example",       6514, 0, 1, 1, "/etc/" + std::string(4000, 'c') + ".pem",
          {"local0"}, {"info", "notice"}};
}

// The record in `path`, the service field left out (it is the job's state,
// not the file's); an empty server with port -1 when the load failed.
RecordFields LoadFields(const std::string &path) {
  TavoSyslogSetting record;
  if (record.SettingLoad(path) != 0) {
    return {0, "", -1, 0, 0, 0, "", {}, {}};
  }
  RecordFields fields = FieldsOf(record);
  fields.service = 0;
  return fields;
}

int Save(const RecordFields &fields, const std::string &path) {
  TavoSyslogSetting record = RecordOf(fields);
  return record.SettingSave(path);
}

// A tmpfs of its own at a temporary directory, unmounted when it goes away.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string &options) {
    mounted_ =
        ::mount("tmpfs", dir_.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) {
      ::umount2(dir_.Path().c_str(), MNT_DETACH);
    }
  }
  SmallFileSystem(const SmallFileSystem &) = delete;
  SmallFileSystem &operator=(const SmallFileSystem &) = delete;

  [[nodiscard]] bool Mounted() const { return mounted_; }
  [[nodiscard]] const TempDir &Dir() const { return dir_; }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// Writes `name` until the file system has no room for another byte. Returns
// the bytes written.
size_t FillWithFile(const std::string &path) {
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const std::string chunk(512, 'f');
  size_t written = 0;
  while (fd.Valid()) {
    const ssize_t put = ::write(fd.Get(), chunk.data(), chunk.size());
    if (put <= 0) {
      break;
    }
    written += static_cast<size_t>(put);
  }
  return written;
}

// Creates empty files until no inode is left. Returns how many it made.
int UseUpInodes(const std::string &dir) {
  int made = 0;
  for (;;) {
    const std::string name = dir + "/inode-" + std::to_string(made);
    const UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
      return made;
    }
    ++made;
  }
}

TEST(SettingSaveFault, AFullFileSystemKeepsTheOldFile) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a small tmpfs of the test's own needs root";
  }
  enum Exhaust { kSpaceAll, kSpaceButOnePage, kInodes };
  struct Case {
    const char *name;
    const char *options;
    Exhaust exhaust;
  };
  const Case cases[] = {
      {"no byte left", "size=64k,mode=0700", kSpaceAll},
      {"one page left, the new file needs two", "size=64k,mode=0700", kSpaceButOnePage},
      {"no inode left for the temporary file", "size=1m,nr_inodes=16,mode=0700", kInodes},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SmallFileSystem fs(c.options);
    ASSERT_TRUE(fs.Mounted()) << "mount -t tmpfs failed: " << std::strerror(errno);
    const std::string file = fs.Dir().File("settings.conf");
    ASSERT_EQ(Save(SmallRecord(), file), 0);
    const std::string before = ReadFile(file);

    std::vector<std::string> names = {"settings.conf"};
    if (c.exhaust == kInodes) {
      ASSERT_GT(UseUpInodes(fs.Dir().Path()), 0);
    } else {
      const std::string filler = fs.Dir().File("filler");
      const size_t filled = FillWithFile(filler);
      ASSERT_GT(filled, 4096U);
      if (c.exhaust == kSpaceButOnePage) {
        ASSERT_EQ(::truncate(filler.c_str(), static_cast<off_t>(filled - 4096)), 0);
      }
      names = {"filler", "settings.conf"};
    }

    EXPECT_EQ(Save(LargeRecord(), file), -1);
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(LoadFields(file), SmallRecord());
    if (c.exhaust != kInodes) {
      EXPECT_EQ(fs.Dir().Names(), names) << "a temporary file was left";
      // With the room back the same save works: the failure was the disk's.
      ASSERT_EQ(::unlink(fs.Dir().File("filler").c_str()), 0);
      EXPECT_EQ(Save(LargeRecord(), file), 0);
      EXPECT_EQ(LoadFields(file), LargeRecord());
    }
  }
}

// The exact bytes a clean save of `fields` writes into an empty file.
std::string SavedBytes(const RecordFields &fields) {
  const TempDir dir;
  EXPECT_EQ(Save(fields, dir.File("settings.conf")), 0);
  return ReadFile(dir.File("settings.conf"));
}

// A child that saves the two records in turn until it is killed.
pid_t StartSavingChild(const std::string &file) {
  const pid_t child = ::fork();
  if (child == 0) {
    const TavoSyslogSetting records[2] = {RecordOf(SmallRecord()), RecordOf(LargeRecord())};
    for (unsigned turn = 0;; ++turn) {
      TavoSyslogSetting record = records[turn % 2];
      if (record.SettingSave(file) != 0) {
        std::_Exit(1);
      }
    }
  }
  return child;
}

TEST(SettingSaveFault, KillingTheSaverNeverTearsTheFileNorPilesUpTemporaryFiles) {
  constexpr int kIterations = 400;
  const TempDir dir;
  const std::string file = dir.File("settings.conf");
  const std::string small = SavedBytes(SmallRecord());
  const std::string large = SavedBytes(LargeRecord());
  ASSERT_EQ(Save(SmallRecord(), file), 0);

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayMicroseconds(0, 4000);
  int torn = 0;
  int leftoversSeen = 0;
  int mostLeftovers = 0;
  int loadedSmall = 0;
  for (int i = 0; i < kIterations; ++i) {
    const pid_t child = StartSavingChild(file);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself: a save failed";

    const std::string content = ReadFile(file);
    if (content != small && content != large) {
      ++torn;
      ADD_FAILURE() << "iteration " << i << ": torn file of " << content.size() << " bytes";
    }
    loadedSmall += content == small ? 1 : 0;
    const int leftovers = static_cast<int>(dir.Names().size()) - 1;
    leftoversSeen += leftovers > 0 ? 1 : 0;
    mostLeftovers = std::max(mostLeftovers, leftovers);
  }
  std::printf(
      "kill during save: %d iterations (seed %u), %d torn files, loads: %d old-small %d "
      "new-large, %d kills left a temporary file, at most %d at once\n",
      kIterations, seed, torn, loadedSmall, kIterations - loadedSmall, leftoversSeen,
      mostLeftovers);
  EXPECT_EQ(torn, 0);
  // Each save removes what the killed one before it left, so they never pile up.
  EXPECT_LE(mostLeftovers, 1);
  ASSERT_EQ(Save(SmallRecord(), file), 0);
  EXPECT_EQ(dir.Names(), kOnlySettings);
}

// Writers saving the same file at once never take each other's temporary
// file for a leftover: every save succeeds and nothing is left.
TEST(SettingSaveFault, ConcurrentWritersNeverRemoveEachOthersTemporaryFile) {
  constexpr int kWriters = 4;
  constexpr int kSavesEach = 300;
  const TempDir dir;
  const std::string file = dir.File("settings.conf");
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t child = ::fork();
    if (child == 0) {
      int failures = 0;
      for (int i = 0; i < kSavesEach; ++i) {
        failures += Save((i + writer) % 2 == 0 ? SmallRecord() : LargeRecord(), file) == 0 ? 0 : 1;
      }
      std::_Exit(std::min(failures, 255));
    }
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed saves of writer " << child;
  }
  const RecordFields loaded = LoadFields(file);
  EXPECT_TRUE(loaded == SmallRecord() || loaded == LargeRecord()) << loaded;
  EXPECT_EQ(dir.Names(), kOnlySettings);
}

}  // namespace
}  // namespace tavo::testing
