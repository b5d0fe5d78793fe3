// QUILCFileGetKeyValue: values written by QUILCFileSetKeys read back exactly,
// hand-written lines read as the line form says, and the caller's buffer is
// only ever written with a whole value.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "settings_calls.h"
#include "support/temp_dir.h"
#include "tavo_platform.h"

namespace {

using tavo::testing::Absent;
using tavo::testing::Found;
using tavo::testing::GetKey;
using tavo::testing::ReadFile;
using tavo::testing::SetKeys;
using tavo::testing::TempDir;
using tavo::testing::WriteFile;

// Neither a digit of the stored value nor NUL, so a stray value byte and a stray terminator both
// show.
constexpr char kSentinel = 'Z';

// Starts at 1 because NUL would end a C string. The counter is an int: an unsigned char could
// never exceed 255, and the loop would not end.
std::string AllBytesButNul() {
  std::string bytes;
  for (int byte = 1; byte <= 255; ++byte) {
    bytes += static_cast<char>(byte);
  }
  return bytes;
}

// Counts line feeds, so a last line without one is not included.
std::ptrdiff_t CountLines(const std::string &content) {
  return std::count(content.begin(), content.end(), '\n');
}

class KeyValueReaderTest : public ::testing::Test {
 protected:
  // Writes `value` under "value" into a file that holds server_port="514" and
  // checks that it reads back whole while the file keeps exactly two lines.
  void ExpectWrittenBeside514(const std::string &value) {
    // Each call replaces the value the one before it stored. A failed assertion leaves only this
    // helper, not the calling test.
    ASSERT_EQ(SetKeys(file_, {{"value", value}}), 0);
    EXPECT_EQ(GetKey(file_, "value"), Found(value));
    EXPECT_EQ(GetKey(file_, "server_port"), Found("514"));
    // A line feed stored raw, or a key appended where it should be replaced, would raise the
    // count. An injected server_port line after the real one would show only here, since a lookup
    // returns the first match.
    EXPECT_EQ(CountLines(ReadFile(file_)), 2) << ReadFile(file_);
  }

  TempDir dir_;
  std::string file_ = dir_.File("settings.conf");
};

TEST_F(KeyValueReaderTest, HostileValuesRoundTripWithoutTouchingOtherKeys) {
  struct Case {
    const char *name;
    std::string value;
  };
  // Written raw, the line injection value would close its own quote and leave server_port="1" as a
  // complete second line. The escaped variant catches a writer that escapes quotes but not
  // backslashes: its \" would become \\", an escaped backslash followed by a closing quote.
  const Case cases[] = {
      {"double quotes", R"(say "hi" "")"},
      {"backslashes", R"(C:\certs\\share\)"},
      {"escape-looking text", R"(a\nb\rc\"d\\)"},
      {"line feeds and carriage returns", "one\ntwo\r\nthree\r\n\n"},
      {"line injection", "x\"\nserver_port=\"1"},
      {"escaped line injection", "x\\\"\nserver_port=\\\"1\\"},
      {"printf directives", "%s%n%d%%"},
      {"empty", ""},
      {"every byte but NUL", AllBytesButNul()},
  };
  ASSERT_EQ(SetKeys(file_, {{"server_port", "514"}}), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectWrittenBeside514(c.value);
  }
}

TEST_F(KeyValueReaderTest, InjectedLineDoesNotCreateAKey) {
  // The file holds no real server_port here, so an injected one could not hide behind it.
  ASSERT_EQ(SetKeys(file_, {{"host", "x\"\nserver_port=\"1"}}), 0);
  EXPECT_EQ(GetKey(file_, "server_port"), Absent());
}

TEST_F(KeyValueReaderTest, LongestValueFitsLongestBufferOnly) {
  const std::string longest(QUILC_KEY_VALUE_MAX_LENGTH, 'v');
  ASSERT_EQ(SetKeys(file_, {{"cert", longest}}), 0);

  // The size counts the terminating NUL, so the longest value needs one byte more than its length.
  // With one byte less it reads as absent and is not cut short.
  EXPECT_EQ(GetKey(file_, "cert", QUILC_KEY_VALUE_MAX_LENGTH + 1), Found(longest));
  EXPECT_EQ(GetKey(file_, "cert", QUILC_KEY_VALUE_MAX_LENGTH), Absent());
}

TEST_F(KeyValueReaderTest, OverlongValueIsRefusedAndFileUntouched) {
  ASSERT_EQ(SetKeys(file_, {{"cert", "old"}}), 0);
  const std::string before = ReadFile(file_);

  EXPECT_LT(SetKeys(file_, {{"cert", std::string(QUILC_KEY_VALUE_MAX_LENGTH + 1, 'v')}}), 0);
  EXPECT_EQ(ReadFile(file_), before);
  // The refused write must not leave a temporary file beside the settings either.
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"settings.conf"});
}

// A buffer larger than the size passed in, so writes past the size show.
class KeyValueBufferTest : public KeyValueReaderTest {
 protected:
  static constexpr size_t kBufferBytes = 32;

  void SetUp() override {
    // Written directly and not through SetKeys, so these tests depend on the reader alone.
    WriteFile(file_, "digits=\"0123456789\"\n");
    buffer_.fill(kSentinel);
  }

  // Whether buffer_[from..] still holds the sentinel.
  [[nodiscard]] bool UntouchedFrom(size_t from) const {
    for (size_t i = from; i < buffer_.size(); ++i) {
      if (buffer_[i] != kSentinel) {
        return false;
      }
    }
    return true;
  }

  std::array<char, kBufferBytes> buffer_{};
};

TEST_F(KeyValueBufferTest, ValueThatDoesNotFitLeavesBufferUntouched) {
  // Size 10 is the edge: the ten digits would fit, but not the NUL after them.
  for (const size_t size : {size_t{1}, size_t{5}, size_t{10}}) {
    SCOPED_TRACE(size);
    // A value that does not fit gives 0, unlike unusable arguments, which give a negative result.
    EXPECT_EQ(QUILCFileGetKeyValue(file_.c_str(), "digits", buffer_.data(), size, 0), 0);
    EXPECT_TRUE(UntouchedFrom(0));
  }
}

TEST_F(KeyValueBufferTest, ValueThatFitsExactlyStaysInsideTheBuffer) {
  constexpr size_t kExact = 11;  // ten digits and the NUL
  EXPECT_EQ(QUILCFileGetKeyValue(file_.c_str(), "digits", buffer_.data(), kExact, 0), 1);
  EXPECT_EQ(std::string(buffer_.data()), "0123456789");
  // Bytes 11 to 31 lie beyond the size passed in and must keep the sentinel.
  EXPECT_TRUE(UntouchedFrom(kExact));
}

TEST_F(KeyValueBufferTest, UnusableArgumentsAreRefusedWithBufferUntouched) {
  struct Case {
    const char *name;
    const char *path;
    const char *key;
    size_t size;
    int flags;
    bool nullBuffer;
  };
  const std::string missing = dir_.File("missing.conf");
  const std::string directory = dir_.File("");
  const Case cases[] = {
      {"null path", nullptr, "digits", kBufferBytes, 0, false},
      {"null key", file_.c_str(), nullptr, kBufferBytes, 0, false},
      {"null buffer", file_.c_str(), "digits", kBufferBytes, 0, true},
      {"zero size", file_.c_str(), "digits", 0, 0, false},
      {"non-zero flags", file_.c_str(), "digits", kBufferBytes, 1, false},
      {"empty key", file_.c_str(), "", kBufferBytes, 0, false},
      {"key holding =", file_.c_str(), "digits=", kBufferBytes, 0, false},
      {"missing file", missing.c_str(), "digits", kBufferBytes, 0, false},
      {"path is a directory", directory.c_str(), "digits", kBufferBytes, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The size stays at its full value for the null buffer, so the null pointer is the only thing
    // wrong in that case.
    char *buffer = c.nullBuffer ? nullptr : buffer_.data();
    EXPECT_LT(QUILCFileGetKeyValue(c.path, c.key, buffer, c.size, c.flags), 0);
    EXPECT_TRUE(UntouchedFrom(0));
  }
}

TEST_F(KeyValueReaderTest, HandWrittenLinesReadAsTheLineFormSays) {
  struct Case {
    const char *name;
    std::string content;
    std::optional<std::string> value;  // of key "k"; nothing when absent
  };
  // A line that breaks the form is skipped, not fatal: after k=v the lookup goes on and finds
  // "second". One carriage return before the line feed is dropped, but a second one counts as text
  // after the closing quote. In C:\certs\x.pem neither \c nor \x is a known escape, so both
  // backslashes stay. The case with a NUL gives its length, 8, because the text would otherwise
  // end at the NUL.
  const Case cases[] = {
      {"plain", "k=\"v\"\n", "v"},
      {"last line without line feed", "a=\"1\"\nk=\"v\"", "v"},
      {"carriage return before line feed", "k=\"v\"\r\n", "v"},
      {"known escapes", "k=\"\\\\ \\\" \\n \\r\"\n", "\\ \" \n \r"},
      {"unknown escape reads literally", "k=\"C:\\certs\\x.pem\"\n", "C:\\certs\\x.pem"},
      {"equals sign in value", "k=\"a=b\"\n", "a=b"},
      {"empty value", "k=\"\"\n", ""},
      {"no equals sign", "k\n", std::nullopt},
      {"no quotes", "k=v\n", std::nullopt},
      {"space before opening quote", "k= \"v\"\n", std::nullopt},
      {"no closing quote", "k=\"v\n", std::nullopt},
      {"closing quote escaped", "k=\"v\\\"\n", std::nullopt},
      {"backslash at line end", "k=\"v\\\n", std::nullopt},
      {"text after closing quote", "k=\"v\" # note\n", std::nullopt},
      {"quote after closing quote", "k=\"v\"\"\n", std::nullopt},
      {"two carriage returns", "k=\"v\"\r\r\n", std::nullopt},
      {"NUL in value", std::string("k=\"a\0b\"\n", 8), std::nullopt},
      {"space before key", " k=\"v\"\n", std::nullopt},
      {"longer key", "kk=\"v\"\n", std::nullopt},
      {"key as a value", "other=\"k=\\\"v\\\"\"\n", std::nullopt},
      {"first parseable line wins", "k=v\nk=\"second\"\nk=\"third\"\n", "second"},
      {"first of two good lines wins", "k=\"first\"\nk=\"second\"\n", "first"},
      {"empty file", "", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(file_, c.content);
    // An empty value is found and differs from an absent key, which is why the expectation is an
    // optional and not a plain string.
    EXPECT_EQ(GetKey(file_, "k"), c.value ? Found(*c.value) : Absent());
  }
}

}  // namespace
