// Texts from a settings file made safe to print on a terminal.
#ifndef TAVO_SYSLOGNG_ESCAPED_TEXT_H
#define TAVO_SYSLOGNG_ESCAPED_TEXT_H

#include <string>
#include <string_view>

namespace tavo::syslogng {

// `text` with every byte that a terminal could take for a command written as
// an escape, and everything else unchanged: a backslash as \\, tab, line feed
// and carriage return as \t, \n and \r, every other byte 0x00..0x1f and 0x7f as
// \xHH, and so are the bytes of a C1 control character (U+0080..U+009F in
// UTF-8) and every byte of 0x80..0xff that is no part of well-formed UTF-8.
//   a, ESC, [31m   -> the nine characters a\x1b[31m
//   a, LF, b       -> the four characters a\nb
//   "müller"       -> "müller" (well-formed UTF-8 stays)
std::string EscapedText(std::string_view text);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_ESCAPED_TEXT_H
