// Tokenize, List2String and ullNumberToString by example.
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <string>

#include "tavosyslogclient.h"

namespace {

using List = std::list<std::string>;

// A text with n delimiter bytes gives n + 1 fields, so "a,,b," with its three commas gives four.
// The exception is the empty text, which gives no field at all. The delimiters form a set of
// bytes, not one string: ",;" cuts "a;b,c" at both marks, and an empty set leaves the text whole.
TEST(Tokenize, SplitsAtEveryDelimiterByteKeepingEmptyFields) {
  const struct {
    // Rows with a zero byte pass an explicit length, because a string built from a bare literal
    // would end at that byte.
    std::string text;
    std::string delimiters;
    List expected;
  } cases[] = {
      {"", ",", {}},
      {"a", ",", {"a"}},
      {"a,b", ",", {"a", "b"}},
      {",", ",", {"", ""}},
      {",,", ",", {"", "", ""}},
      {",a", ",", {"", "a"}},
      {"a,", ",", {"a", ""}},
      {"a,,b,", ",", {"a", "", "b", ""}},
      {" a , b ", ",", {" a ", " b "}},
      {"a;b", ",", {"a;b"}},
      {"a;b,c", ",;", {"a", "b", "c"}},
      {"a,;b", ",;", {"a", "", "b"}},
      {",;,", ",;", {"", "", "", ""}},
      {"a,b", ",,", {"a", "b"}},  // a repeated delimiter byte changes nothing
      {"abc", "", {"abc"}},
      {"", "", {}},
      // Every byte is an ordinary character, the zero byte included.
      {std::string("a\0b,c", 5), ",", {std::string("a\0b", 3), "c"}},
      {std::string("a\0b", 3), std::string("\0", 1), {"a", "b"}},
      {"\xff,\xfe", ",", {"\xff", "\xfe"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("[" + c.text + "] by [" + c.delimiters + "]");
    EXPECT_EQ(Tokenize(c.text, c.delimiters), c.expected);
  }
}

// What counts is whether the text built so far is empty, not whether an entry came before. {"",
// "", "a", "", "b"} stays empty for two entries, then grows to "a", "a," and "a,,b".
TEST(List2String, PutsTheSeparatorOnlyAfterANonEmptyText) {
  const struct {
    List list;
    std::string separator;
    std::string expected;
  } cases[] = {
      {{}, ",", ""},
      {{"a"}, ",", "a"},
      {{"a", "b", "c"}, ",", "a,b,c"},
      {{"", "a"}, ",", "a"},
      {{"a", ""}, ",", "a,"},
      {{"a", "", "b"}, ",", "a,,b"},
      {{"", "", "a", "", "b"}, ",", "a,,b"},
      {{"", ""}, ",", ""},
      {{"a", "b"}, "", "ab"},
      {{"", "a", "b"}, ", ", "a, b"},
      {{"a", "b"}, "::", "a::b"},
      {{std::string("a\0", 2), "b"}, std::string("\0", 1), std::string("a\0\0b", 4)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("[" + c.expected + "]");
    EXPECT_EQ(List2String(c.list, c.separator), c.expected);
  }
}

// The join does not escape commas, so {"a,b"} comes back as two entries. {""} joins to an empty
// text, which Tokenize turns into no entries.
TEST(TextForm, RoundTripsLoseOnlyLeadingEmptyEntriesAndSplitEntriesWithCommas) {
  const struct {
    List list;
    std::string text;
    List back;
  } cases[] = {
      {{"a", "", "b", ""}, "a,,b,", {"a", "", "b", ""}},
      {{"", "a"}, "a", {"a"}},
      {{""}, "", {}},
      {{"a,b"}, "a,b", {"a", "b"}},
      {{}, "", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    const std::string text = List2String(c.list, ",");
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(Tokenize(text, ","), c.back);
  }
}

// 4294967296 is one more than 32 bits can hold, and the last two numbers exceed the signed 64-bit
// range, so a narrower or signed conversion would show here.
TEST(ullNumberToString, WritesPlainDecimalDigits) {
  const struct {
    std::uint64_t number;
    const char *expected;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {10, "10"},
      {514, "514"},
      {4294967296ULL, "4294967296"},
      {18446744073709551615ULL, "18446744073709551615"},
      {10000000000000000000ULL, "10000000000000000000"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ullNumberToString(c.number), c.expected);
  }
}

}  // namespace
