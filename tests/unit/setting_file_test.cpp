// SettingLoad and SettingSave against a scripted platform: the keys and value
// texts handed to the writer, the lookups made by the load, and every failure.
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/record_fields.h"
#include "support/temp_dir.h"
#include "tavosyslogclient.h"
#include "unit/fake_platform.h"

namespace tavo::testing {
namespace {

// A real, empty file: the load and the save open and check the settings file
// before the platform sees it, and the fake platform records the path the
// library's descriptor leads to.
const std::string &SettingsPath() {
  // Function statics are built on the first call and live until the process ends, so the tests of
  // this file share one directory and one settings file.
  static const TempDir dir;
  static const std::string path = [] {
    const std::string file = dir.File("syslog.conf");
    WriteFile(file, "");
    return file;
  }();
  return path;
}
// Bound while the file's globals are initialized. The call builds the path first, so the reference
// never depends on the order in which globals of different files are set up.
const std::string &kPath = SettingsPath();

// ---- Save -------------------------------------------------------------------

KeyValues SavedPairs(const std::string &server, const std::string &port, const std::string &trans,
                     const std::string &ssl, const std::string &format, const std::string &certPath,
                     const std::string &facilities, const std::string &severities,
                     const std::string &addressType) {
  // The order of the pairs matters: KeyValues is a vector, so a comparison with what the writer
  // was given also fails when two keys change places.
  return {{"server_addr", server},          {"server_port", port},
          {"server_trans", trans},          {"server_ssl", ssl},
          {"server_format", format},        {"server_ca_path", certPath},
          {"server_facfilter", facilities}, {"server_sevfilter", severities},
          {"server_addr_type", addressType}};
}

TEST(SettingSave, EntersTheNineKeysInOrderWithTheirValueTexts) {
  struct Case {
    const char *name;
    // The fields are, in order: service, server, port, transport, ssl, format, CA path, facility
    // filter and severity filter. The address type is not among them, since the save derives it
    // from the server.
    RecordFields record;
    KeyValues expected;
  };
  // For transport and ssl any value but 0 counts as on, so 2 and -1 give "udp" and "1"; for the
  // format only 1 gives "ietf". A negative port comes out as an unsigned 64-bit number: -1 becomes
  // 2^64 - 1, and the lowest int becomes 2^64 - 2^31. In the filters an empty first entry leaves
  // no comma, so {"", "a", "b"} gives "a,b", while an empty last entry does, so {"a", ""} gives
  // "a,".
  const Case cases[] = {
      {"empty record", {}, SavedPairs("", "0", "tcp", "0", "bsd", "", "", "", "4")},
      {"coded fields at 1",
       {0, "10.0.0.1", 514, 1, 1, 1, "/ca.pem", {"kern", "user"}, {"err"}},
       SavedPairs("10.0.0.1", "514", "udp", "1", "ietf", "/ca.pem", "kern,user", "err", "4")},
      {"coded fields out of range",
       {0, "host", 2147483647, 2, 2, 2, "", {}, {}},
       SavedPairs("host", "2147483647", "udp", "1", "bsd", "", "", "", "4")},
      {"negative values",
       {0, "host", -1, -1, -1, -1, "", {}, {}},
       SavedPairs("host", "18446744073709551615", "udp", "1", "bsd", "", "", "", "4")},
      {"lowest port",
       {0, "host", -2147483647 - 1, 0, 0, 0, "", {}, {}},
       SavedPairs("host", "18446744071562067968", "tcp", "0", "bsd", "", "", "", "4")},
      {"IPv6 server",
       {0, "fe80::1", 6514, 0, 1, 0, "", {}, {}},
       SavedPairs("fe80::1", "6514", "tcp", "1", "bsd", "", "", "", "6")},
      {"filters with empty entries",
       {0, "h", 1, 0, 0, 0, "", {"", "a", "b"}, {"a", ""}},
       SavedPairs("h", "1", "tcp", "0", "bsd", "", "a,b", "a,", "4")},
      {"service is not saved",
       {9, "", 0, 0, 0, 0, "", {}, {}},
       SavedPairs("", "0", "tcp", "0", "bsd", "", "", "", "4")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    // The fake calls only the addresses in this set IPv6. The save takes the type from that
    // answer, so "fe80::1" is saved with "6" and the other servers with "4".
    fake.ipv6Addresses = {"fe80::1"};
    TavoSyslogSetting record = RecordOf(c.record);
    LogCapture log;

    EXPECT_EQ(record.SettingSave(kPath), 0);

    EXPECT_EQ(fake.written, c.expected);
    EXPECT_EQ(FieldsOf(record), c.record);
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST(SettingSave, CallsThePlatformInOrderAndReleasesTheHash) {
  FakePlatform fake;
  TavoSyslogSetting record;
  record.ServerSet("192.0.2.7");

  EXPECT_EQ(record.SettingSave(kPath), 0);

  // The address check falls between making the hash and writing it, because its answer is one of
  // the entries. The hash is released only after the writer has used it. Entering a pair leaves no
  // line in the calls, so the nine entries do not show here.
  const std::vector<std::string> expected = {
      "QUILCSzHashAlloc(512)",
      "BlQUILIsv6IpAddrValid(192.0.2.7)",
      "QUILCFileSetKeys(" + kPath + ", hash, 0, %s=\"%s\"\n)",
      "QUILCSzHashFree",
  };
  EXPECT_EQ(fake.calls, expected);
}

TEST(SettingSave, FailuresGiveMinusOneLogNothingAndChangeNoField) {
  struct Case {
    const char *name;
    bool hashAllocFails;
    int setKeysResult;
    int expected;
    // Tells a save that ended before the writer from one that the writer itself failed; both
    // return -1.
    bool writerCalled;
  };
  // Only the sign of the writer's result counts: -22 is reported as -1, and 5 as 0.
  const Case cases[] = {
      {"hash cannot be made", true, 0, -1, false},
      {"writer fails", false, -1, -1, true},
      {"writer fails with another negative", false, -22, -1, true},
      {"writer's positive result is success", false, 5, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.hashAllocFails = c.hashAllocFails;
    fake.setKeysResult = c.setKeysResult;
    TavoSyslogSetting record = RecordOf({3, "srv", 514, 1, 1, 1, "/ca", {"a"}, {"b"}});
    const RecordFields before = FieldsOf(record);
    LogCapture log;

    EXPECT_EQ(record.SettingSave(kPath), c.expected);

    bool writerCalled = false;
    for (const std::string &call : fake.calls) {
      // rfind with position 0 can match only at the start, which makes it a prefix test. The rest
      // of the recorded line holds the path and the other arguments.
      writerCalled = writerCalled || call.rfind("QUILCFileSetKeys", 0) == 0;
    }
    EXPECT_EQ(writerCalled, c.writerCalled);
    EXPECT_EQ(FieldsOf(record), before);
    EXPECT_TRUE(log.Lines().empty());
  }  // ~FakePlatform checks that every hash was released
}

TEST(SettingSave, HandsTheWriterTheHandleThatTheLastEntryLeft) {
  FakePlatform fake;
  // Each entry now hands back a new handle, so the save has to carry the latest one on to the next
  // entry, to the writer and to the release.
  fake.hashMovesOnSet = true;
  TavoSyslogSetting record;
  record.ServerSet("h");

  EXPECT_EQ(record.SettingSave(kPath), 0);

  // Every entry moved the hash; the writer still sees all nine pairs, and the
  // last handle is the one released (the fake checks the count).
  EXPECT_EQ(fake.written, SavedPairs("h", "0", "tcp", "0", "bsd", "", "", "", "4"));
}

TEST(SettingSave, RefusesTextsThatHoldANulByteBeforeAnyPlatformCall) {
  struct Case {
    const char *name;
    RecordFields record;
    std::string path;
  };
  // The lengths are spelled out because a std::string made from a bare literal would end at the
  // first NUL and the byte under test would be lost. C calls stop there too: "/tmp/a\0b" would be
  // taken as "/tmp/a".
  const Case cases[] = {
      {"server", {0, std::string("a\0b", 3), 0, 0, 0, 0, "", {}, {}}, kPath},
      {"CA path", {0, "", 0, 0, 0, 0, std::string("/ca\0x", 5), {}, {}}, kPath},
      {"facility entry", {0, "", 0, 0, 0, 0, "", {std::string("k\0", 2)}, {}}, kPath},
      {"severity entry", {0, "", 0, 0, 0, 0, "", {}, {std::string("\0e", 2)}}, kPath},
      {"path", {}, std::string("/tmp/a\0b", 8)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    TavoSyslogSetting record = RecordOf(c.record);

    EXPECT_EQ(record.SettingSave(c.path), -1);

    // Not even the hash is allocated, so a refusal leaves nothing to release.
    EXPECT_TRUE(fake.calls.empty());
  }
}

// ---- Load -------------------------------------------------------------------

std::map<std::string, std::string> FullFile() {
  // Holds the eight keys the load asks for; the ninth key of the save, server_addr_type, is left
  // out. Each value decodes to something other than the reset value of its field, so a field that
  // was not loaded shows up in a comparison. The double comma in the facility filter stands for an
  // empty entry that the load must keep.
  return {{"server_addr", "10.1.2.3"},
          {"server_port", "601"},
          {"server_trans", "udp"},
          {"server_ssl", "1"},
          {"server_format", "ietf"},
          {"server_ca_path", "/ca"},
          {"server_facfilter", "kern,,user"},
          {"server_sevfilter", "err"}};
}

// Builds the line the fake records for one lookup, so that tests can compare whole lists of calls.
std::string Lookup(const std::string &key) {
  return "QUILCFileGetKeyValue(" + kPath + ", " + key + ", 4095, 0)";
}

TEST(SettingLoad, AsksForTheJobStateFirstThenReadsTheEightKeysInOrder) {
  FakePlatform fake;
  fake.file = FullFile();
  // The key is present in the file, yet the expected calls below hold no lookup of it: the load
  // leaves the address type alone.
  fake.file["server_addr_type"] = "6";
  fake.jobRunningResult = 1;
  TavoSyslogSetting record;
  LogCapture log;

  EXPECT_EQ(record.SettingLoad(kPath), 0);

  const std::vector<std::string> expected = {
      "QUILServicectlIsJobRunning(pkg-Orvane-client, 0)",
      Lookup("server_addr"),
      Lookup("server_port"),
      Lookup("server_trans"),
      Lookup("server_ssl"),
      Lookup("server_format"),
      Lookup("server_ca_path"),
      Lookup("server_facfilter"),
      Lookup("server_sevfilter"),
  };
  EXPECT_EQ(fake.calls, expected);
  // The 1 in front is the job state, which comes from the service manager and not from the file.
  const RecordFields loaded = {1, "10.1.2.3", 601, 1, 1, 1, "/ca", {"kern", "", "user"}, {"err"}};
  EXPECT_EQ(FieldsOf(record), loaded);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(SettingLoad, StoresTheJobStateUnchanged) {
  // A negative state is stored like any other and does not fail the load. The lowest int is
  // written as a subtraction because 2147483648 on its own does not fit an int.
  for (const int state : {0, 1, -1, 7, -2147483647 - 1}) {
    SCOPED_TRACE(state);
    FakePlatform fake;
    fake.file = FullFile();
    fake.jobRunningResult = state;
    TavoSyslogSetting record;
    EXPECT_EQ(record.SettingLoad(kPath), 0);
    EXPECT_EQ(record.ServiceGet(), state);
  }
}

TEST(SettingLoad, StopsAtTheFirstMissingKeyKeepingWhatItRead) {
  // The record before the load: every field off its reset value.
  const RecordFields before = {5, "old", 9, 1, 1, 1, "/old", {"oldfac"}, {"oldsev"}};
  struct Case {
    const char *missingKey;
    RecordFields after;
  };
  // Fields up to the missing key hold what was read, and the later ones are back at 0 or empty.
  // The filters are the exception: each keeps its old list until its own key has been read.
  // Without server_ssl, for example, the server, port 601 and transport 1 are loaded, ssl and
  // format are 0, the CA path is empty and both old filters remain. There is no row for
  // server_format, whose absence does not stop the load.
  const Case cases[] = {
      {"server_addr", {2, "", 0, 0, 0, 0, "", {"oldfac"}, {"oldsev"}}},
      {"server_port", {2, "10.1.2.3", 0, 0, 0, 0, "", {"oldfac"}, {"oldsev"}}},
      {"server_trans", {2, "10.1.2.3", 601, 0, 0, 0, "", {"oldfac"}, {"oldsev"}}},
      {"server_ssl", {2, "10.1.2.3", 601, 1, 0, 0, "", {"oldfac"}, {"oldsev"}}},
      {"server_ca_path", {2, "10.1.2.3", 601, 1, 1, 1, "", {"oldfac"}, {"oldsev"}}},
      {"server_facfilter", {2, "10.1.2.3", 601, 1, 1, 1, "/ca", {"oldfac"}, {"oldsev"}}},
      {"server_sevfilter", {2, "10.1.2.3", 601, 1, 1, 1, "/ca", {"kern", "", "user"}, {"oldsev"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.missingKey);
    FakePlatform fake;
    fake.file = FullFile();
    fake.file.erase(c.missingKey);
    // Differs from the 5 in the record, which shows that the job state is stored even when the
    // load fails later.
    fake.jobRunningResult = 2;
    TavoSyslogSetting record = RecordOf(before);
    LogCapture log;

    EXPECT_EQ(record.SettingLoad(kPath), -1);

    EXPECT_EQ(FieldsOf(record), c.after);
    const std::vector<std::string> expectedLog = {std::string("Key (") + c.missingKey +
                                                  ") not found in " + kPath};
    EXPECT_EQ(log.Lines(), expectedLog);
    // The failed lookup has to be the last call, so the keys after it were not asked for.
    EXPECT_EQ(fake.calls.back(), Lookup(c.missingKey)) << "no lookup after the missing key";
  }
}

TEST(SettingLoad, AMissingFormatIsNoFailureAndTheBufferDecides) {
  struct Case {
    const char *name;
    const char *ssl;
    std::optional<std::string> scribble;
    int format;
  };
  // The format is compared with whatever the buffer holds after the lookup. The ssl value was read
  // just before, so an untouched buffer still says "0" or "1"; neither is "ietf", and the format
  // becomes 0.
  const Case cases[] = {
      // A reader that leaves the buffer alone leaves the ssl text there.
      {"ssl 0 left in the buffer", "0", std::nullopt, 0},
      {"ssl 1 left in the buffer", "1", std::nullopt, 0},
      // What a reader writes into the buffer for an absent key is compared all the same.
      {"reader leaves ietf behind", "1", std::string("ietf"), 1},
      {"reader leaves bsd behind", "1", std::string("bsd"), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.file = FullFile();
    fake.file.erase("server_format");
    fake.file["server_ssl"] = c.ssl;
    fake.absentKeyScribble = c.scribble;
    TavoSyslogSetting record;
    // Starts at 1 so that an expected 0 proves the load wrote the field.
    record.FormatSet(1);
    LogCapture log;

    EXPECT_EQ(record.SettingLoad(kPath), 0);

    EXPECT_EQ(record.FormatGet(), c.format);
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST(SettingLoad, DecodesPortTexts) {
  // The number is read in base 10 after leading blanks and an optional sign, and ends at the first
  // character that does not fit: "514abc" gives 514, and "0x1f" stops at the x and gives 0. Values
  // outside the range of int are held at its nearest end, so 99999999999 becomes 2147483647.
  const struct {
    const char *text;
    int port;
  } cases[] = {
      {"514", 514},
      {"514abc", 514},
      {" -7", -7},
      {"+8", 8},
      {"abc", 0},
      {"", 0},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
      {"18446744073709551615", 2147483647},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"0x1f", 0},
      {"\t\n 12", 12},
      {"1 2", 1},
  };
  for (const auto &c : cases) {
    // The brackets keep empty texts and blanks visible in a failure message.
    SCOPED_TRACE(std::string("[") + c.text + "]");
    FakePlatform fake;
    fake.file = FullFile();
    fake.file["server_port"] = c.text;
    TavoSyslogSetting record;
    // A text without a number is no failure either: the load succeeds and the port is 0.
    EXPECT_EQ(record.SettingLoad(kPath), 0);
    EXPECT_EQ(record.PortGet(), c.port);
  }
}

TEST(SettingLoad, DecodesCodedValuesByExactComparison) {
  // A text that is not exactly "udp", "1" or "ietf" decodes to 0, with no error. Case, a trailing
  // blank and extra characters all count, so "UDP", "1 " and "ietf2" give 0.
  const struct {
    const char *trans;
    const char *ssl;
    const char *format;
    int transMode;
    int sslOn;
    int ietf;
  } cases[] = {
      {"udp", "1", "ietf", 1, 1, 1},
      {"tcp", "0", "bsd", 0, 0, 0},
      {"UDP", "true", "IETF", 0, 0, 0},
      {"udp ", "1 ", "ietf ", 0, 0, 0},
      {"", "", "", 0, 0, 0},
      {"udpx", "01", "ietf2", 0, 0, 0},
      {"tls", "2", "rfc5424", 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.trans) + "/" + c.ssl + "/" + c.format);
    FakePlatform fake;
    fake.file = FullFile();
    fake.file["server_trans"] = c.trans;
    fake.file["server_ssl"] = c.ssl;
    fake.file["server_format"] = c.format;
    // The 7 is a value no decoding yields, so both a 0 and a 1 afterwards must come from the load.
    TavoSyslogSetting record = RecordOf({0, "", 0, 7, 7, 7, "", {}, {}});
    EXPECT_EQ(record.SettingLoad(kPath), 0);
    EXPECT_EQ(record.TransModeGet(), c.transMode);
    EXPECT_EQ(record.SSLGet(), c.sslOn);
    EXPECT_EQ(record.FormatGet(), c.ietf);
  }
}

TEST(SettingLoad, ReplacesEachFilterWithTheListSplitFromItsText) {
  // An empty text gives an empty list, not a list with one empty entry. Otherwise each comma
  // separates two entries, so ",a," gives three, and blanks stay part of their entry. Saving and
  // loading is therefore not always exact: {"", "a", "b"} is saved as "a,b" and comes back with
  // two entries.
  const struct {
    const char *text;
    std::list<std::string> list;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {",a,", {"", "a", ""}},
      {" a , b ", {" a ", " b "}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    FakePlatform fake;
    fake.file = FullFile();
    fake.file["server_facfilter"] = c.text;
    fake.file["server_sevfilter"] = c.text;
    TavoSyslogSetting record;
    // Both lists start with other entries, so a load that appended instead of replacing would be
    // noticed.
    record.FacilityFilterSet({"x", "y"});
    record.SeverityFilterSet({"z"});
    EXPECT_EQ(record.SettingLoad(kPath), 0);
    EXPECT_EQ(record.FacilityFilterGet(), c.list);
    EXPECT_EQ(record.SeverityFilterGet(), c.list);
  }
}

}  // namespace
}  // namespace tavo::testing
