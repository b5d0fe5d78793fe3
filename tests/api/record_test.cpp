// The settings record's accessors: values stored unchanged, copies in and out,
// and the filter lists' comma text form.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "support/record_fields.h"
#include "tavosyslogclient.h"

namespace tavo::testing {
namespace {

using List = std::list<std::string>;

TEST(Record, StartsAtZeroAndEmpty) {
  TavoSyslogSetting record;
  EXPECT_EQ(FieldsOf(record), RecordFields{});
}

// The setters check no range: port 65536, transport -1 and a missing certificate file are all
// stored as given. Forcing coded fields into range shows up only on a trip through the settings
// file.
TEST(Record, StoresEveryValueUnchanged) {
  // The explicit length 5 keeps the NUL inside the text; built from the bare literal, the string
  // would end after "a". The lists {""} and {"", ""} must stay distinct, and an entry "a,b" stays
  // one entry, because the list setters never go through the comma text.
  const RecordFields cases[] = {
      {-1, "", -1, 7, 2, 2, "", {}, {}},
      {2147483647,
       "syslog.example",
       65536,
       -1,
       -2147483647 - 1,
       100,
       "/no/such/file",
       {""},
       {"", ""}},
      {0, std::string("a\0b\n\"", 5), 0, 1, 1, 1, "C:\\ca \"x\"", {"a,b", "a,b"}, {" x "}},
  };
  for (const RecordFields &fields : cases) {
    SCOPED_TRACE(::testing::PrintToString(fields.server));
    TavoSyslogSetting record = RecordOf(fields);
    EXPECT_EQ(FieldsOf(record), fields);
    TavoSyslogSetting copy = record;
    EXPECT_EQ(FieldsOf(copy), fields) << "a copy holds all nine fields";
  }
}

TEST(Record, GettersAndSettersCopy) {
  TavoSyslogSetting record;
  List given = {"kern", "user"};
  record.FacilityFilterSet(given);
  // Changing the source after the set, and below the returned list, shows that the record shares
  // no storage with its caller in either direction.
  given.push_back("mail");
  EXPECT_EQ(record.FacilityFilterGet(), (List{"kern", "user"}));

  List taken = record.FacilityFilterGet();
  taken.clear();
  EXPECT_EQ(record.FacilityFilterGet(), (List{"kern", "user"}));

  std::string server = "a";
  record.ServerSet(server);
  server += "b";
  std::string out = record.ServerGet();
  out += "c";
  EXPECT_EQ(record.ServerGet(), "a");

  TavoSyslogSetting copy = record;
  copy.ServerSet("other");
  copy.SeverityFilterSet({"err"});
  EXPECT_EQ(record.ServerGet(), "a");
  EXPECT_EQ(record.SeverityFilterGet(), List{});
}

// Splitting keeps every empty entry, so "a,,b," gives four. Joining puts no comma before the first
// non-empty entry, so ",a" becomes {"", "a"} but reads back as "a".
TEST(FilterText, TextSetSplitsAtCommasAndTextGetJoinsWithCommas) {
  const struct {
    std::string text;
    List list;
    std::string textBack;
  } cases[] = {
      {"a,b", {"a", "b"}, "a,b"},
      {"a,,b,", {"a", "", "b", ""}, "a,,b,"},
      {",a", {"", "a"}, "a"},
      {",", {"", ""}, ""},
      {" a , b ", {" a ", " b "}, " a , b "},
      {"a;b", {"a;b"}, "a;b"},
      {"", {}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    TavoSyslogSetting record;
    // Old entries are there first so that a setter which appended would fail, also for the empty
    // text, which must leave an empty list.
    record.FacilityFilterSet({"old", "entries"});
    record.SeverityFilterSet({"old", "entries"});
    record.FacilityStrSet(c.text);
    record.SeverityStrSet(c.text);
    EXPECT_EQ(record.FacilityFilterGet(), c.list);
    EXPECT_EQ(record.SeverityFilterGet(), c.list);
    EXPECT_EQ(record.FacilityStrGet(), c.textBack);
    EXPECT_EQ(record.SeverityStrGet(), c.textBack);
  }
}

// Different lists can share one text: {"", "a", "b"} and {"a,b"} both read as "a,b", and {"", ""}
// reads like an empty list.
TEST(FilterText, ListSetReadsBackAsCommaText) {
  const struct {
    List list;
    std::string text;
  } cases[] = {
      {{}, ""}, {{"", ""}, ""}, {{"a", ""}, "a,"}, {{"", "a", "b"}, "a,b"}, {{"a,b"}, "a,b"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    TavoSyslogSetting record;
    record.FacilityFilterSet(c.list);
    record.SeverityFilterSet(c.list);
    EXPECT_EQ(record.FacilityStrGet(), c.text);
    EXPECT_EQ(record.SeverityStrGet(), c.text);
  }
}

TEST(FilterText, TheTwoFiltersNeverAffectEachOther) {
  TavoSyslogSetting record;
  record.FacilityStrSet("kern,user");
  record.SeverityFilterSet({"err"});
  // Clearing one filter through its text form must leave the other's entries in place.
  record.FacilityStrSet("");
  EXPECT_EQ(record.SeverityFilterGet(), List{"err"});
  record.SeverityStrSet("a,b");
  EXPECT_EQ(record.FacilityFilterGet(), List{});
  record.FacilityFilterSet({"x"});
  EXPECT_EQ(record.SeverityStrGet(), "a,b");
}

}  // namespace
}  // namespace tavo::testing
