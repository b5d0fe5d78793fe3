// QUILCSzHash as the settings writer sees it: one entry per key in first-entry
// order, its own copies of the texts, and no change on a refused call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "settings_calls.h"
#include "support/temp_dir.h"
#include "tavo_platform.h"

namespace {

using tavo::testing::HashPtr;
using tavo::testing::ReadFile;
using tavo::testing::SetValue;
using tavo::testing::TempDir;

class SzHashTest : public ::testing::Test {
 protected:
  // What the hash holds, as the writer puts it into a new file.
  std::string Written(const HashPtr &hash) {
    // Removed first, so the text read back comes from this hash alone; the capacity test writes
    // here once per hint.
    const std::string file = dir_.File("written.conf");
    ::unlink(file.c_str());
    // The marker matches no expected text, so a failed write fails the caller's comparison.
    if (QUILCFileSetKeys(file.c_str(), hash.get(), 0, QUILC_KEY_VALUE_LINE_TEMPLATE) != 0) {
      return "<write failed>";
    }
    return ReadFile(file);
  }

  TempDir dir_;
};

TEST_F(SzHashTest, ReplacingAKeyKeepsOneEntryInItsPlace) {
  HashPtr hash(QUILCSzHashAlloc(4));
  ASSERT_TRUE(hash);
  ASSERT_EQ(SetValue(hash, "a", "1"), 0);
  ASSERT_EQ(SetValue(hash, "b", "2"), 0);
  // An appended entry would give a, b, a, and one moved to the end b, a; the expected text rules
  // out both.
  ASSERT_EQ(SetValue(hash, "a", "3"), 0);
  EXPECT_EQ(Written(hash), "a=\"3\"\nb=\"2\"\n");
}

TEST_F(SzHashTest, KeepsItsOwnCopies) {
  HashPtr hash(QUILCSzHashAlloc(1));
  ASSERT_TRUE(hash);
  std::string key = "key";
  std::string value = "value";
  ASSERT_EQ(SetValue(hash, key.c_str(), value.c_str()), 0);
  // The new texts are as long as the old and fit the same buffers, so a hash that held the
  // caller's pointers would write XXX here.
  key.assign("XXX");
  value.assign("XXXXX");
  EXPECT_EQ(Written(hash), "key=\"value\"\n");
}

TEST_F(SzHashTest, NullArgumentsAreRefusedAndChangeNothing) {
  HashPtr hash(QUILCSzHashAlloc(1));
  ASSERT_TRUE(hash);
  ASSERT_EQ(SetValue(hash, "a", "1"), 0);

  EXPECT_LT(QUILCSzHashSetValue(nullptr, "a", "2"), 0);
  QUILCSzHash *noHash = nullptr;
  EXPECT_LT(QUILCSzHashSetValue(&noHash, "a", "2"), 0);
  EXPECT_EQ(noHash, nullptr);
  EXPECT_LT(SetValue(hash, nullptr, "2"), 0);
  // A null value is tried on a key that exists and then on a new one: the first must keep its 1,
  // the second must not appear.
  EXPECT_LT(SetValue(hash, "a", nullptr), 0);
  EXPECT_LT(SetValue(hash, "b", nullptr), 0);
  EXPECT_EQ(Written(hash), "a=\"1\"\n");
}

TEST_F(SzHashTest, AnyCapacityHintGivesAWorkingHash) {
  // Three entries go in under hints of 0 and 1 as well, so the hint cannot be a limit.
  for (const int capacity : {INT_MIN, -1, 0, 1, INT_MAX}) {
    SCOPED_TRACE(capacity);
    HashPtr hash(QUILCSzHashAlloc(capacity));
    ASSERT_TRUE(hash);
    ASSERT_TRUE(SetValue(hash, "x", "1") == 0 && SetValue(hash, "y", "2") == 0 &&
                SetValue(hash, "z", "3") == 0);
    EXPECT_EQ(Written(hash), "x=\"1\"\ny=\"2\"\nz=\"3\"\n");
  }
}

}  // namespace
