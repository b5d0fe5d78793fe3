// The filter names and the filter expression.
#include "syslogng/filter_names.h"

#include <algorithm>

#include "syslogng/settings_check.h"

namespace tavo::syslogng {
namespace {

// A template because the two name arrays differ in length and so in type. The comparison is
// between a std::string and a C string, so it compares characters, not pointers.
template <typename Names>
bool Holds(const Names &names, const std::string &name) {
  return std::any_of(names.begin(), names.end(),
                     [&name](const char *candidate) { return name == candidate; });
}

template <typename Names>
std::string Joined(const Names &names) {
  std::string text;
  for (const char *name : names) {
    text += (text.empty() ? "" : " ") + std::string(name);
  }
  return text;
}

const char *KindWord(FilterKind kind) {
  return kind == FilterKind::kFacility ? "facility" : "severity";
}

}  // namespace

bool IsFilterName(FilterKind kind, const std::string &name) {
  return kind == FilterKind::kFacility ? Holds(kFacilityNames, name) : Holds(kSeverityNames, name);
}

std::string FilterNamesText(FilterKind kind) {
  return kind == FilterKind::kFacility ? Joined(kFacilityNames) : Joined(kSeverityNames);
}

Refusal CheckFilterName(FilterKind kind, const std::string &name) {
  const std::string word = KindWord(kind);
  if (name.empty()) {
    return word + " filter: an empty entry (a comma too many in the list)";
  }
  // Comes before the unknown-name refusal, which quotes the entry: a line feed in it would split
  // the one-line text.
  if (HasControlByte(name)) {
    return word + " filter: an entry holds a control character";
  }
  if (!IsFilterName(kind, name)) {
    return word + " filter: unknown " + word + " \"" + name +
           "\" (known: " + FilterNamesText(kind) + ")";
  }
  return std::nullopt;
}

Refusal FilterList(FilterKind kind, const std::list<std::string> &names, std::string *text) {
  // Collected apart from `text`, so that a refusal halfway through leaves no partial list behind.
  std::string list;
  for (const std::string &name : names) {
    // Names are written without quotes, so this exact match is also what keeps a comma or
    // parenthesis out of the expression.
    if (Refusal refused = CheckFilterName(kind, name)) {
      return refused;
    }
    list += (list.empty() ? "" : ", ") + name;
  }
  // An accepted name is never empty, so an empty text here means that there were no names.
  if (list.empty()) {
    text->clear();
  } else {
    *text = (kind == FilterKind::kFacility ? "facility(" : "level(") + list + ")";
  }
  return std::nullopt;
}

std::string FilterExpression(const std::string &facilityFilter, const std::string &severityFilter) {
  if (!facilityFilter.empty() && !severityFilter.empty()) {
    return facilityFilter + " and " + severityFilter;
  }
  // At least one side is empty here, so joining them gives the other one, or nothing.
  return facilityFilter + severityFilter;
}

}  // namespace tavo::syslogng
