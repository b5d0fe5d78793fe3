// Conversions between texts and string lists, and of numbers to text.
#include <charconv>
#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <system_error>

#include "tavosyslogclient.h"
#include "text/join.h"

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

namespace tavo {

std::string JoinList(const std::list<std::string> &list, std::string_view separator) {
  // The empty entries at the front add nothing, not even a separator; from the
  // first non-empty entry on, the text is never empty again, so every later
  // entry gets its separator.
  auto entry = list.begin();
  while (entry != list.end() && entry->empty()) {
    ++entry;
  }
  if (entry == list.end()) {
    return {};
  }
  std::size_t length = entry->size();
  for (auto later = std::next(entry); later != list.end(); ++later) {
    length += separator.size() + later->size();
  }
  // Sized once, then filled by plain copies: no capacity test per piece.
  std::string text(length, '\0');
  using Chars = std::string::traits_type;
  char *out = text.data();
  Chars::copy(out, entry->data(), entry->size());
  out += entry->size();
  for (auto later = std::next(entry); later != list.end(); ++later) {
    Chars::copy(out, separator.data(), separator.size());
    out += separator.size();
    Chars::copy(out, later->data(), later->size());
    out += later->size();
  }
  return text;
}

}  // namespace tavo

// The list and separator are copies, as the exported signature has them; the
// join itself is the library's own.
std::string List2String(std::list<std::string> list, std::string separator) {
  return tavo::JoinList(list, separator);
}

static_assert(sizeof(unsigned long long) == 8,
              "the port text is written as an unsigned 64-bit number");

std::string ullNumberToString(unsigned long long number) {
  char digits[20];  // 18446744073709551615 has 20 digits
  const std::to_chars_result end = std::to_chars(std::begin(digits), std::end(digits), number);
  return {digits, end.ptr};
}
