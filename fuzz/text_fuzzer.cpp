// Fuzzes Tokenize, List2String and ullNumberToString against properties that
// follow from their definitions.
//
// Input: the delimiter set (also the join separator), a NUL byte, then the
// text, in which NUL bytes are ordinary. The list for the join checks is the
// text cut at its NUL bytes; the number is the text's first eight bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "tavosyslogclient.h"

namespace {

using tavo::fuzz::Require;
using StringList = std::list<std::string>;

// `text` cut at every `cut` byte: n cuts give n + 1 pieces, the empty text
// one empty piece. Written apart from Tokenize, as the reference for one byte.
StringList CutAt(std::string_view text, char cut) {
  StringList pieces;
  for (;;) {
    const size_t end = text.find(cut);
    pieces.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) {
      return pieces;
    }
    text.remove_prefix(end + 1);
  }
}

// The join by its definition: empty entries before the first non-empty one
// leave nothing; from that entry on, every entry follows one separator.
std::string ReferenceJoin(const StringList &list, const std::string &separator) {
  const auto first = std::find_if(list.begin(), list.end(),
                                  [](const std::string &entry) { return !entry.empty(); });
  if (first == list.end()) {
    return {};
  }
  std::string text = *first;
  for (auto entry = std::next(first); entry != list.end(); ++entry) {
    text += separator;
    text += *entry;
  }
  return text;
}

// Tokenize gives one entry more than the text has delimiter bytes (none for
// the empty text), no entry holds a delimiter, and the entries with the
// text's own delimiter bytes between them make the text again.
void CheckTokenize(const std::string &text, const std::string &delimiters) {
  const StringList entries = Tokenize(text, delimiters);
  if (text.empty()) {
    Require(entries.empty(), "the empty text splits into no entries");
    return;
  }
  const auto delimiterCount =
      static_cast<size_t>(std::count_if(text.begin(), text.end(), [&](char byte) {
        return delimiters.find(byte) != std::string::npos;
      }));
  Require(entries.size() == delimiterCount + 1, "n delimiter bytes give n + 1 entries");

  size_t position = 0;
  for (const std::string &entry : entries) {
    Require(entry.find_first_of(delimiters) == std::string::npos,
            "no entry holds a delimiter byte");
    Require(text.compare(position, entry.size(), entry) == 0,
            "each entry is the text's next bytes");
    position += entry.size();
    if (position < text.size()) {
      Require(delimiters.find(text[position]) != std::string::npos,
              "a delimiter byte ends every entry but the last");
      ++position;
    }
  }
  Require(position == text.size(), "the entries and delimiters cover the whole text");
}

// Split at a delimiter set and joined with its first byte: the text without
// its leading delimiter bytes, every other delimiter byte replaced.
void CheckSplitThenJoin(const std::string &text, const std::string &delimiters) {
  if (delimiters.empty()) {
    return;
  }
  const std::string separator(1, delimiters.front());
  std::string expected = text.substr(std::min(text.find_first_not_of(delimiters), text.size()));
  for (char &byte : expected) {
    if (delimiters.find(byte) != std::string::npos) {
      byte = separator.front();
    }
  }
  Require(List2String(Tokenize(text, delimiters), separator) == expected,
          "split and join give the text without leading delimiters");
}

// List2String joins by its definition; with a one-byte separator, splitting
// the result again gives each entry cut at the separator, in order, with the
// list's leading empty entries gone. So a list whose first entry is non-empty
// and whose entries hold no separator comes back unchanged.
void CheckJoinThenSplit(const StringList &list, const std::string &separator) {
  const std::string joined = List2String(list, separator);
  Require(joined == ReferenceJoin(list, separator), "the join follows its definition");
  if (separator.size() != 1) {
    return;
  }
  StringList expected;
  const auto first = std::find_if(list.begin(), list.end(),
                                  [](const std::string &entry) { return !entry.empty(); });
  for (auto entry = first; entry != list.end(); ++entry) {
    expected.splice(expected.end(), CutAt(*entry, separator.front()));
  }
  const StringList split = Tokenize(joined, separator);
  Require(split == expected, "join then split recovers the entries");
  const bool keepsList =
      list.empty() || (!list.front().empty() &&
                       std::none_of(list.begin(), list.end(), [&](const std::string &entry) {
                         return entry.find(separator.front()) != std::string::npos;
                       }));
  Require(!keepsList || split == list, "a list without leading empties or separators is kept");
}

void CheckNumber(std::string_view bytes) {
  unsigned long long number = 0;
  std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof number));
  Require(ullNumberToString(number) == std::to_string(number),
          "the number's text is its decimal digits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<std::string_view> fields =
      tavo::fuzz::SplitFields(tavo::fuzz::AsText(data, size), 2);
  const std::string delimiters(fields[0]);
  const std::string text(fields[1]);

  CheckTokenize(text, delimiters);
  CheckTokenize(text, ",");
  CheckSplitThenJoin(text, delimiters);
  CheckSplitThenJoin(text, ",");
  const StringList list = text.empty() ? StringList() : CutAt(text, '\0');
  CheckJoinThenSplit(list, delimiters);
  CheckJoinThenSplit(list, ",");
  CheckNumber(text);
  return 0;
}
