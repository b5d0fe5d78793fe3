// The names a filter list may hold, syslog's facility and severity names, and
// the filter expression built from the lists.
#ifndef TAVO_SYSLOGNG_FILTER_NAMES_H
#define TAVO_SYSLOGNG_FILTER_NAMES_H

#include <array>
#include <list>
#include <string>

#include "syslogng/destination_settings.h"

namespace tavo::syslogng {

enum class FilterKind { kFacility, kSeverity };

// In the order syslog numbers them.
inline constexpr std::array<const char *, 24> kFacilityNames = {
    "kern",   "user",   "mail",     "daemon", "auth",   "syslog",   "lpr",     "news",
    "uucp",   "cron",   "authpriv", "ftp",    "ntp",    "security", "console", "solaris-cron",
    "local0", "local1", "local2",   "local3", "local4", "local5",   "local6",  "local7"};
inline constexpr std::array<const char *, 8> kSeverityNames = {
    "emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};

// `name` is one of the kind's names exactly: lower case, no blanks.
bool IsFilterName(FilterKind kind, const std::string &name);

// The kind's names with one blank between them: "kern user ... local7".
std::string FilterNamesText(FilterKind kind);

// One entry of a filter list, e.g. for a facility:
//   ""       -> "facility filter: an empty entry (a comma too many in the list)"
//   "a\nb"   -> "facility filter: an entry holds a control character"
//   "LOCAL3" -> "facility filter: unknown facility \"LOCAL3\" (known: kern ...)"
Refusal CheckFilterName(FilterKind kind, const std::string &name);

// The filter function that passes the listed facilities or severities, once
// every entry passed CheckFilterName; empty for an empty list (no filter).
//   facility {"local3", "kern"} -> "facility(local3, kern)"
//   severity {"err"}            -> "level(err)"
// Duplicates are kept. On a refused entry `text` is left as it was.
Refusal FilterList(FilterKind kind, const std::list<std::string> &names, std::string *text);

// The expression of both lists: "A and B", or the one that is not empty, or
// empty for no filter at all.
std::string FilterExpression(const std::string &facilityFilter, const std::string &severityFilter);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_FILTER_NAMES_H
