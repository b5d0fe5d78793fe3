// The key/value line form of the settings file: key="value", with backslash,
// double quote, line feed and carriage return escaped inside the quotes.
#ifndef TAVO_PLATFORM_KEYVALUE_CODEC_H
#define TAVO_PLATFORM_KEYVALUE_CODEC_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::platform {

// One line of a file, without its line feed.
struct TextLine {
  std::string_view text;
  bool endsWithNewline = false;
};

// The key and decoded value of a line that parses.
struct KeyValueLine {
  std::string_view key;
  std::string value;
};

// Splits `content` at line feeds. A last line without a line feed is still a
// line; an empty `content` has no lines.
std::vector<TextLine> SplitLines(std::string_view content);

// The text before the first "=" of `line`, or nothing when it has no "=".
std::optional<std::string_view> LineKey(std::string_view line);

// Whether `key` can be written as a line: non-empty and free of "=", double
// quote, line feed and carriage return.
bool IsWritableKey(std::string_view key);

// The value with \, ", LF and CR written as \\, \", \n and \r.
std::string EscapeValue(std::string_view value);

// Parses `line` (without its line feed) as key="value", optionally followed by
// one carriage return. A backslash before any character other than \, ", n or
// r stands for itself, so hand-written paths like C:\certs read literally.
// A line with no "=", no quote right after it, no closing quote, anything else
// after the closing quote, or a NUL byte in the value does not parse.
std::optional<KeyValueLine> ParseLine(std::string_view line);

// `lineTemplate` with its first %s replaced by `key` and its second by the
// escaped `value`; any other text is copied as is. No printf is involved, so a
// "%" in the key or value has no meaning.
std::string FormatLine(std::string_view lineTemplate, std::string_view key, std::string_view value);

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_KEYVALUE_CODEC_H
