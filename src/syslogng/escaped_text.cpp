/*
 * Copies a text into a new string in one pass from front to back, escaping what a terminal could
 * act on. Bytes below 0x80 are settled one at a time; a byte from 0x80 up makes the loop ask how
 * long the well-formed sequence at that place is. A length above 0 moves that many bytes over
 * unchanged, while 0 escapes one byte and resumes at the next.
 */
#include "syslogng/escaped_text.h"

#include <cstddef>
#include <string>

namespace tavo::syslogng {
namespace {

void AppendHex(unsigned char byte, std::string *out) {
  constexpr char kDigits[] = "0123456789abcdef";
  *out += "\\x";
  *out += kDigits[byte >> 4U];
  *out += kDigits[byte & 0xfU];
}

bool IsContinuation(unsigned char byte) { return (byte & 0xc0U) == 0x80U; }

// The length of the well-formed UTF-8 sequence at the start of `text` that
// encodes no C1 control character, or 0 when there is none.
std::size_t PrintableSequenceLength(std::string_view text) {
  // The text must not be empty; the loop in EscapedText calls only while a byte is left.
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    if (lead == 0xc2) {
      low = 0xa0;  // U+0080..U+009F are the C1 controls
    }
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : 0x80;   // no overlong forms
    high = lead == 0xed ? 0x9f : 0xbf;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    // F0 90 80 80 is U+10000, the first character that needs four bytes, and F4 8F BF BF is
    // U+10FFFF, the last there is.
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf;
  } else {
    return 0;
  }
  // Must come before text[1] is read: a lone lead byte at the end of the text has no second byte.
  if (text.size() < length) {
    return 0;
  }
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < low || second > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(static_cast<unsigned char>(text[i]))) {
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string EscapedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = PrintableSequenceLength(text.substr(i));
      if (length == 0) {
        AppendHex(byte, &out);
        // Skipping just the bad byte keeps a good character behind it: E2 41 becomes \xe2A.
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (byte) {
      case '\\':
        // Doubled so that a backslash and an n in the input stay distinct from an escaped line
        // feed.
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          AppendHex(byte, &out);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++i;
  }
  return out;
}

}  // namespace tavo::syslogng
