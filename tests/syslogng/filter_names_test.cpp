// The filter names, lists and expression of the client job's configuration.
#include "syslogng/filter_names.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

namespace tavo::syslogng {
namespace {

// Checks the syslog facility and severity names at three levels: one name, a list of names, and
// the joined filter expression. CheckFilterName and IsFilterName answer for the same name,
// FilterList turns a list into one filter function, and FilterExpression joins two such functions.
// The two constants hold the known names in order; the refusal texts and the FilterNamesText test
// both compare against them, so a change to the set or its order shows in both places.
const std::string kKnownFacilities =
    "kern user mail daemon auth syslog lpr news uucp cron authpriv ftp ntp security console "
    "solaris-cron local0 local1 local2 local3 local4 local5 local6 local7";
const std::string kKnownSeverities = "emerg alert crit err warning notice info debug";

// The expected texts also fix the order of the checks: an empty name first, then control
// characters, then the known names. "local3\nkern" is therefore reported as holding a control
// character, and its line break is not quoted into the message.
TEST(CheckFilterNameTest, ExactlyOneOfTheKindsNames) {
  const struct {
    FilterKind kind;
    std::string name;
    // std::nullopt means accepted. A refusal is compared as a whole, including the quoted name and
    // the list of known ones.
    Refusal expected;
  } cases[] = {
      {FilterKind::kFacility, "kern", std::nullopt},
      {FilterKind::kFacility, "solaris-cron", std::nullopt},
      {FilterKind::kFacility, "local7", std::nullopt},
      {FilterKind::kSeverity, "emerg", std::nullopt},
      {FilterKind::kSeverity, "debug", std::nullopt},
      {FilterKind::kFacility, "", "facility filter: an empty entry (a comma too many in the list)"},
      {FilterKind::kSeverity, "", "severity filter: an empty entry (a comma too many in the list)"},
      {FilterKind::kFacility, "local3\nkern",
       "facility filter: an entry holds a control character"},
      {FilterKind::kSeverity, "err\t", "severity filter: an entry holds a control character"},
      {FilterKind::kFacility, "bogus",
       "facility filter: unknown facility \"bogus\" (known: " + kKnownFacilities + ")"},
      {FilterKind::kFacility, "LOCAL3",
       "facility filter: unknown facility \"LOCAL3\" (known: " + kKnownFacilities + ")"},
      {FilterKind::kFacility, "local3 ",
       "facility filter: unknown facility \"local3 \" (known: " + kKnownFacilities + ")"},
      {FilterKind::kFacility, "local3 local4",
       "facility filter: unknown facility \"local3 local4\" (known: " + kKnownFacilities + ")"},
      {FilterKind::kFacility, "local8",
       "facility filter: unknown facility \"local8\" (known: " + kKnownFacilities + ")"},
      {FilterKind::kFacility, "err",
       "facility filter: unknown facility \"err\" (known: " + kKnownFacilities + ")"},
      {FilterKind::kSeverity, "warn",
       "severity filter: unknown severity \"warn\" (known: " + kKnownSeverities + ")"},
      {FilterKind::kSeverity, "kern",
       "severity filter: unknown severity \"kern\" (known: " + kKnownSeverities + ")"},
      {FilterKind::kSeverity, "err); }; x",
       "severity filter: unknown severity \"err); }; x\" (known: " + kKnownSeverities + ")"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckFilterName(c.kind, c.name), c.expected);
    // The yes-or-no form must agree with the detailed check on the same name.
    EXPECT_EQ(IsFilterName(c.kind, c.name), !c.expected.has_value());
  }
}

// FilterList keeps the order and the duplicates it is given, and writes severities under the
// function name level.
TEST(FilterListTest, TheFilterFunctionOfTheList) {
  const struct {
    const char *name;
    FilterKind kind;
    std::list<std::string> names;
    Refusal refused;
    std::string text;
  } cases[] = {
      {"no facilities", FilterKind::kFacility, {}, std::nullopt, ""},
      {"no severities", FilterKind::kSeverity, {}, std::nullopt, ""},
      {"one facility", FilterKind::kFacility, {"local3"}, std::nullopt, "facility(local3)"},
      {"two facilities",
       FilterKind::kFacility,
       {"local3", "kern"},
       std::nullopt,
       "facility(local3, kern)"},
      {"duplicates kept",
       FilterKind::kFacility,
       {"local3", "local3"},
       std::nullopt,
       "facility(local3, local3)"},
      {"severities as level",
       FilterKind::kSeverity,
       {"err", "warning"},
       std::nullopt,
       "level(err, warning)"},
      {"a refused second entry",
       FilterKind::kSeverity,
       {"err", "", "info"},
       "severity filter: an empty entry (a comma too many in the list)",
       "untouched"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The marker tells an output set to empty from one not written: an empty list stores "", while
    // {"err", "", "info"} leaves the marker although "err" alone would pass.
    std::string text = "untouched";
    EXPECT_EQ(FilterList(c.kind, c.names, &text), c.refused);
    EXPECT_EQ(text, c.text);
  }
}

// An empty string stands for a list that does not filter, so "and" may appear only between two
// non-empty parts.
TEST(FilterExpressionTest, AndWhenBothListsFilter) {
  EXPECT_EQ(FilterExpression("facility(local3)", "level(err)"), "facility(local3) and level(err)");
  EXPECT_EQ(FilterExpression("facility(local3)", ""), "facility(local3)");
  EXPECT_EQ(FilterExpression("", "level(err)"), "level(err)");
  EXPECT_EQ(FilterExpression("", ""), "");
}

TEST(FilterNamesTextTest, EveryNameInSyslogsOrder) {
  EXPECT_EQ(FilterNamesText(FilterKind::kFacility), kKnownFacilities);
  EXPECT_EQ(FilterNamesText(FilterKind::kSeverity), kKnownSeverities);
}

}  // namespace
}  // namespace tavo::syslogng
