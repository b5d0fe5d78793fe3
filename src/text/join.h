// The library's own join of a string list, on a const reference: its callers
// (the filter accessors, the settings file's save) pay for no copy of the
// list, only for the one text it builds.
#ifndef TAVO_TEXT_JOIN_H
#define TAVO_TEXT_JOIN_H

#include <list>
#include <string>
#include <string_view>

namespace tavo {

// `list` joined with `separator` exactly as List2String joins it: the
// separator goes in front of an entry only once the text built so far is
// non-empty, so empty entries at the front leave no trace. The text is sized
// once and each byte copied once: one allocation, none for an empty result.
std::string JoinList(const std::list<std::string> &list, std::string_view separator);

}  // namespace tavo

#endif  // TAVO_TEXT_JOIN_H
