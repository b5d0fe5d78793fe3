// EscapedText: what `tavo-syslog show` and the settings refusals print of a
// value. Every byte a terminal could take for a command comes out as an
// escape; printable ASCII and well-formed UTF-8 stay as they are.
#include "syslogng/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tavo::syslogng {
namespace {

TEST(EscapedTextTest, ControlBytesAndBrokenUtf8BecomeEscapes) {
  const struct {
    const char *name;
    std::string text;
    std::string printed;
  } cases[] = {
      {"plain", "log.example.net:514", "log.example.net:514"},
      {"empty", "", ""},
      {"backslash", "C:\\ca", "C:\\\\ca"},
      {"tab, LF, CR", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"ESC sequence", "a\x1b[31mred", "a\\x1b[31mred"},
      {"BEL and NUL", std::string("\a\0z", 3), "\\x07\\x00z"},
      {"DEL", "\x7f", "\\x7f"},
      {"UTF-8 two, three and four bytes", "m\xc3\xbcller \xe2\x82\xac \xf0\x9f\x99\x82",
       "m\xc3\xbcller \xe2\x82\xac \xf0\x9f\x99\x82"},
      {"C1 CSI in UTF-8 (U+009B)",
       "\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},
      {"no-break space (U+00A0) stays", "\xc2\xa0", "\xc2\xa0"},
      {"a lone 8-bit CSI",
       "\x9b"
       "2J",
       "\\x9b2J"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"truncated sequence at the end", "a\xe2\x82", "a\\xe2\\x82"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapedText(c.text), c.printed);
  }
}

}  // namespace
}  // namespace tavo::syslogng
