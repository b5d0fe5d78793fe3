/*
 * Converts between lines of settings text and key/value pairs, in both directions. Reading goes
 * from SplitLines to ParseLine, which finds the key with LineKey and undoes the escapes; writing
 * goes through FormatLine, which escapes the value with EscapeValue. The escapes written and those
 * read back must stay in step, or a stored value changes when it is read. Lines and keys are
 * returned as views into the caller's text, which must outlive them.
 */
#include "keyvalue_codec.h"

#include <array>
#include <cstddef>

namespace tavo::platform {
namespace {

constexpr char kQuote = '"';
constexpr char kBackslash = '\\';

// The byte that the escape sequence "\<code>" stands for, or nothing when the
// sequence is not one this form writes.
std::optional<char> UnescapedByte(char code) {
  switch (code) {
    case kBackslash:
      return kBackslash;
    case kQuote:
      return kQuote;
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    default:
      return std::nullopt;
  }
}

// Whether `rest`, the text after a value's closing quote, is allowed there.
bool IsAllowedLineEnd(std::string_view rest) { return rest.empty() || rest == "\r"; }

}  // namespace

std::vector<TextLine> SplitLines(std::string_view content) {
  std::vector<TextLine> lines;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back({content, false});
      break;
    }
    // The flag lets a caller rebuild the content byte for byte: "a\nb" gives "a" with true and "b"
    // with false, while "a\n" gives just "a" with true.
    lines.push_back({content.substr(0, end), true});
    content.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string_view> LineKey(std::string_view line) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    return std::nullopt;
  }
  return line.substr(0, equals);
}

bool IsWritableKey(std::string_view key) {
  return !key.empty() && key.find_first_of("=\"\n\r") == std::string_view::npos;
}

std::string EscapeValue(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (const char byte : value) {
    switch (byte) {
      case kBackslash:
        escaped += "\\\\";
        break;
      case kQuote:
        escaped += "\\\"";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += byte;
        break;
    }
  }
  return escaped;
}

std::optional<KeyValueLine> ParseLine(std::string_view line) {
  const std::optional<std::string_view> key = LineKey(line);
  if (!key) {
    return std::nullopt;
  }
  // When "=" ends the line this substr starts at the very end, which is valid and yields an empty
  // rest.
  std::string_view rest = line.substr(key->size() + 1);
  if (rest.empty() || rest.front() != kQuote) {
    return std::nullopt;
  }
  rest.remove_prefix(1);

  KeyValueLine parsed{*key, {}};
  for (size_t i = 0; i < rest.size(); ++i) {
    const char byte = rest[i];
    if (byte == kQuote) {
      if (!IsAllowedLineEnd(rest.substr(i + 1))) {
        return std::nullopt;
      }
      return parsed;
    }
    if (byte == '\0') {
      // A C caller could not tell such a value from a shorter one.
      return std::nullopt;
    }
    // Consuming both bytes here keeps an escaped quote from reaching the closing-quote test above.
    // An unknown pair keeps its backslash, so \c stays \c, but \n in a hand-written C:\new becomes
    // a line feed.
    if (byte == kBackslash && i + 1 < rest.size()) {
      const std::optional<char> unescaped = UnescapedByte(rest[i + 1]);
      if (unescaped) {
        parsed.value += *unescaped;
        ++i;
        continue;
      }
    }
    parsed.value += byte;
  }
  return std::nullopt;  // no closing quote
}

std::string FormatLine(std::string_view lineTemplate, std::string_view key,
                       std::string_view value) {
  const std::string escaped = EscapeValue(value);
  // These are views, so `escaped` must live until the line is built.
  const std::array<std::string_view, 2> fields = {key, escaped};
  size_t nextField = 0;

  std::string line;
  line.reserve(lineTemplate.size() + key.size() + escaped.size());
  for (size_t i = 0; i < lineTemplate.size(); ++i) {
    // Just the template is scanned, so a "%s" inside a key or value is never expanded; a third
    // "%s" in the template is copied literally.
    const bool isField = lineTemplate[i] == '%' && i + 1 < lineTemplate.size() &&
                         lineTemplate[i + 1] == 's' && nextField < fields.size();
    if (isField) {
      line += fields[nextField++];
      ++i;
    } else {
      line += lineTemplate[i];
    }
  }
  return line;
}

}  // namespace tavo::platform
