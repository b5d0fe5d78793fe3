// The comma text form of a filter list, shared by the accessors and the
// settings file so both speak exactly the same form.
#ifndef TAVO_SETTING_FILTER_TEXT_H
#define TAVO_SETTING_FILTER_TEXT_H

#include <list>
#include <string>

#include "tavosyslogclient.h"
#include "text/join.h"

namespace tavo {

inline constexpr char kFilterSeparator[] = ",";

// The list joined with commas, as List2String joins it, without the copy of
// the list that List2String's by-value interface makes.
inline std::string FilterToText(const std::list<std::string> &filter) {
  return JoinList(filter, kFilterSeparator);
}

// The list split from `text` at every comma.
inline std::list<std::string> FilterFromText(const std::string &text) {
  return Tokenize(text, kFilterSeparator);
}

}  // namespace tavo

#endif  // TAVO_SETTING_FILTER_TEXT_H
