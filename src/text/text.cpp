// Conversions between texts and string lists, and of numbers to text.
#include <charconv>
#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <system_error>

#include "tavosyslogclient.h"

std::list<std::string> Tokenize(const std::string &text, const std::string &delimiters) {
  std::list<std::string> entries;
  if (text.empty()) {
    return entries;
  }
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type delimiter = text.find_first_of(delimiters, start);
    if (delimiter == std::string::npos) {
      // The last entry: empty when the text ends in a delimiter.
      entries.push_back(text.substr(start));
      return entries;
    }
    entries.push_back(text.substr(start, delimiter - start));
    start = delimiter + 1;
  }
}

std::string List2String(std::list<std::string> list, std::string separator) {
  // One allocation for the whole text: at most every entry and a separator
  // before each.
  std::size_t length = 0;
  for (const std::string &entry : list) {
    length += entry.size() + separator.size();
  }
  std::string text;
  text.reserve(length);
  for (const std::string &entry : list) {
    // Empty entries at the front add nothing, not even a separator.
    if (!text.empty()) {
      text += separator;
    }
    text += entry;
  }
  return text;
}

static_assert(sizeof(unsigned long long) == 8,
              "the port text is written as an unsigned 64-bit number");

std::string ullNumberToString(unsigned long long number) {
  char digits[20];  // 18446744073709551615 has 20 digits
  const std::to_chars_result end = std::to_chars(std::begin(digits), std::end(digits), number);
  return {digits, end.ptr};
}
