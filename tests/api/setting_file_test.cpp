// The settings file through the shared library and the real stand-in platform,
// in a private temporary directory.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/record_fields.h"
#include "support/temp_dir.h"
#include "tavo_platform.h"
#include "tavosyslogclient.h"

namespace tavo::testing {
namespace {

using List = std::list<std::string>;

// What the client job's state query answers on this machine; a load stores it.
int JobState() { return QUILServicectlIsJobRunning("pkg-Orvane-client", 0); }

// The file's lines that start with `key=`.
int LinesOfKey(const std::string &content, const std::string &key) {
  int count = 0;
  std::string::size_type start = 0;
  while (start < content.size()) {
    // The "=" is part of the comparison, so a count for server_addr does not also take in the
    // server_addr_type line.
    if (content.compare(start, key.size() + 1, key + "=") == 0) {
      ++count;
    }
    const std::string::size_type end = content.find('\n', start);
    if (end == std::string::npos) {
      // A last line without a line break has already been counted above, so the scan can stop
      // here.
      break;
    }
    start = end + 1;
  }
  return count;
}

// The nine keys a save writes. A load needs no server_addr_type, which is why kFullFile leaves it
// out.
const char *const kKeys[] = {"server_addr",      "server_port",      "server_trans",
                             "server_ssl",       "server_format",    "server_ca_path",
                             "server_facfilter", "server_sevfilter", "server_addr_type"};

// Transport, ssl and format all decode to 1 here, so a value that falls back to 0 in a changed
// copy of this file is visible in the record.
const char kFullFile[] =
    "server_addr=\"10.0.0.1\"\n"
    "server_port=\"514\"\n"
    "server_trans=\"udp\"\n"
    "server_ssl=\"1\"\n"
    "server_format=\"ietf\"\n"
    "server_ca_path=\"/ca.pem\"\n"
    "server_facfilter=\"kern,user\"\n"
    "server_sevfilter=\"err\"\n";

// kFullFile without the line of `key`, or with its value replaced.
std::string FileWith(const std::string &key, const char *value) {
  std::string content = kFullFile;
  // The key must be one of those in kFullFile: if it is not found, start is npos and the replace
  // below throws std::out_of_range.
  const std::string::size_type start = content.find(key + "=\"");
  // The + 1 takes in the line break, so a null value removes the whole line and leaves no blank
  // one. An empty value is different: it keeps the line as key="".
  const std::string::size_type end = content.find('\n', start) + 1;
  content.replace(start, end - start, value == nullptr ? "" : key + "=\"" + value + "\"\n");
  return content;
}

// The zero codes are written as words for transport and format (tcp, bsd) but as a digit for ssl,
// and an empty server still gets address type 4.
TEST(SettingsFile, AnEmptyRecordIsSavedAsTheNineLinesAndLoadsBack) {
  TempDir dir;
  const std::string path = dir.File("syslog.conf");
  TavoSyslogSetting record;

  ASSERT_EQ(record.SettingSave(path), 0);

  EXPECT_EQ(ReadFile(path),
            "server_addr=\"\"\n"
            "server_port=\"0\"\n"
            "server_trans=\"tcp\"\n"
            "server_ssl=\"0\"\n"
            "server_format=\"bsd\"\n"
            "server_ca_path=\"\"\n"
            "server_facfilter=\"\"\n"
            "server_sevfilter=\"\"\n"
            "server_addr_type=\"4\"\n");
  TavoSyslogSetting loaded;
  // A server set beforehand shows that an empty value in the file replaces the old one instead of
  // being skipped as absent.
  loaded.ServerSet("stale");
  EXPECT_EQ(loaded.SettingLoad(path), 0);
  RecordFields expected;
  // The file has no key for the service field; a load takes it from the job's state, so the
  // expected value is asked for at run time.
  expected.service = JobState();
  EXPECT_EQ(FieldsOf(loaded), expected);
  // The settings file is the only name in the directory, so the save left no helper file beside
  // it.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"syslog.conf"});
}

// Each row gives the record saved and the record a load returns, which differ where the file form
// cannot hold a value. Transport 2 or -1 comes back as 1, while format 2 or -1 comes back as 0.
// Port -1 is written as an unsigned 64-bit number, 18446744073709551615, and the load clamps that
// to 2147483647. The filter {"", "a", "b,c"} is saved as "a,b,c" and so returns as three entries.
TEST(SettingsFile, RecordsRoundTripThroughARealFile) {
  // 4094 bytes is the longest value that survives the trip; the test further down has a save
  // refuse 4095.
  const std::string longPath(4094, 'p');
  const struct {
    const char *name;
    RecordFields saved;
    RecordFields loaded;  // service is filled in from the job
  } cases[] = {
      {"ordinary",
       {0, "syslog.example", 6514, 0, 1, 1, "/etc/ssl/ca.pem", {"kern", "user"}, {"err", "crit"}},
       {0, "syslog.example", 6514, 0, 1, 1, "/etc/ssl/ca.pem", {"kern", "user"}, {"err", "crit"}}},
      {"coded fields out of range",
       {0, "h", 1, 2, 2, 2, "", {}, {}},
       {0, "h", 1, 1, 1, 0, "", {}, {}}},
      {"negative coded fields",
       {0, "h", 1, -1, 0, -1, "", {}, {}},
       {0, "h", 1, 1, 0, 0, "", {}, {}}},
      {"port -1 comes back clamped",
       {0, "h", -1, 0, 0, 0, "", {}, {}},
       {0, "h", 2147483647, 0, 0, 0, "", {}, {}}},
      {"filters lose leading empty entries and split at commas",
       {0, "h", 1, 0, 0, 0, "", {"", "a", "b,c"}, {"x", "", "y", ""}},
       {0, "h", 1, 0, 0, 0, "", {"a", "b", "c"}, {"x", "", "y", ""}}},
      {"quotes, backslashes and line breaks",
       {0, "a\"b\\c\nd\re", 1, 0, 0, 0, "\\\"\\n\n\"", {"\"", "\\"}, {"\n"}},
       {0, "a\"b\\c\nd\re", 1, 0, 0, 0, "\\\"\\n\n\"", {"\"", "\\"}, {"\n"}}},
      {"longest value the file holds",
       {0, "h", 1, 0, 0, 0, longPath, {}, {}},
       {0, "h", 1, 0, 0, 0, longPath, {}, {}}},
      {"bytes of any value",
       {0, "\x01\x7f\xff\t", 1, 0, 0, 0, "", {}, {}},
       {0, "\x01\x7f\xff\t", 1, 0, 0, 0, "", {}, {}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("syslog.conf");
    TavoSyslogSetting record = RecordOf(c.saved);
    ASSERT_EQ(record.SettingSave(path), 0);

    TavoSyslogSetting loaded;
    EXPECT_EQ(loaded.SettingLoad(path), 0);
    RecordFields expected = c.loaded;
    expected.service = JobState();
    EXPECT_EQ(FieldsOf(loaded), expected);
  }
}

// Each text tries to end its own value early and start a line for another key. Written raw, the
// first one would add a second server_port line with the value 1. The save has to encode quotes,
// backslashes and line breaks so that the text stays on one line and still loads back byte for
// byte.
TEST(SettingsFile, HostileTextsStayInsideTheirOwnKey) {
  const char *const hostile[] = {
      "x\"\nserver_port=\"1",           "x\"\nserver_ssl=\"1\"\nserver_addr=\"evil",
      "\\\"\nserver_trans=\"udp\"\n\\", "\"",
      "\r\nserver_format=\"ietf\"\r\n",
  };
  for (const char *text : hostile) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    TempDir dir;
    const std::string path = dir.File("syslog.conf");
    TavoSyslogSetting record;
    record.ServerSet(text);
    record.CertPathSet(text);
    record.FacilityStrSet(text);
    // A port other than the 1 that the first text carries, so a planted server_port line would
    // show in the loaded record.
    record.PortSet(514);
    ASSERT_EQ(record.SettingSave(path), 0);

    const std::string content = ReadFile(path);
    for (const char *key : kKeys) {
      // Exactly one line is expected: none would mean a lost key, and two that a text had broken
      // out of its value.
      EXPECT_EQ(LinesOfKey(content, key), 1) << key << " in\n" << content;
    }
    TavoSyslogSetting loaded;
    ASSERT_EQ(loaded.SettingLoad(path), 0);
    EXPECT_EQ(loaded.ServerGet(), text);
    EXPECT_EQ(loaded.CertPathGet(), text);
    // The filter is compared with what the saved record itself returns, because its text passes
    // through the split into a list and the join back.
    EXPECT_EQ(loaded.FacilityStrGet(), record.FacilityStrGet());
    EXPECT_EQ(loaded.PortGet(), 514);
    // Transport, ssl and format were never set, so they must load as 0; the texts carry udp, 1 and
    // ietf, each of which would load as 1.
    EXPECT_EQ(loaded.TransModeGet(), 0);
    EXPECT_EQ(loaded.SSLGet(), 0);
    EXPECT_EQ(loaded.FormatGet(), 0);
  }
}

TEST(SettingsFile, AValueTooLongForTheReaderIsRefusedAndTheFileUntouched) {
  TempDir dir;
  const std::string path = dir.File("syslog.conf");
  WriteFile(path, kFullFile);
  TavoSyslogSetting record;
  // One byte more than the longest value that round-trips. The save must refuse it before changing
  // anything, since a value written but not readable would be lost at the next load.
  record.CertPathSet(std::string(4095, 'c'));

  EXPECT_EQ(record.SettingSave(path), -1);

  EXPECT_EQ(ReadFile(path), kFullFile);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"syslog.conf"});
}

// A save replaces the value of a key already present on its own line, so server_addr and
// server_port keep their places. The seven keys the file lacks are appended at the end in the
// save's order, and comments, foreign keys and malformed lines stay as they are.
TEST(SettingsFile, OtherKeysAndLinesOfTheFileAreKept) {
  TempDir dir;
  const std::string path = dir.File("syslog.conf");
  WriteFile(path,
            "# remote syslog\n"
            "vendor_key=\"keep me\"\n"
            "server_addr=\"old.example\"\n"
            "not a key line\n"
            "server_port=\"1\"\n");
  TavoSyslogSetting record;
  record.ServerSet("new.example");
  record.PortSet(601);

  ASSERT_EQ(record.SettingSave(path), 0);

  EXPECT_EQ(ReadFile(path),
            "# remote syslog\n"
            "vendor_key=\"keep me\"\n"
            "server_addr=\"new.example\"\n"
            "not a key line\n"
            "server_port=\"601\"\n"
            "server_trans=\"tcp\"\n"
            "server_ssl=\"0\"\n"
            "server_format=\"bsd\"\n"
            "server_ca_path=\"\"\n"
            "server_facfilter=\"\"\n"
            "server_sevfilter=\"\"\n"
            "server_addr_type=\"4\"\n");
}

// The type is 6 only for a bare IPv6 address. A host name, an empty server and the bracketed form
// "[::1]" all give 4.
TEST(SettingsFile, AddressTypeIsWrittenFromTheServerAndNeverRead) {
  const struct {
    const char *server;
    const char *type;
  } cases[] = {{"::1", "6"}, {"2001:db8::5", "6"}, {"192.0.2.1", "4"}, {"localhost", "4"},
               {"", "4"},    {"[::1]", "4"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.server);
    TempDir dir;
    const std::string path = dir.File("syslog.conf");
    TavoSyslogSetting record;
    record.ServerSet(c.server);
    ASSERT_EQ(record.SettingSave(path), 0);
    EXPECT_NE(ReadFile(path).find(std::string("server_addr_type=\"") + c.type + "\"\n"),
              std::string::npos);
  }
  TempDir dir;
  const std::string path = dir.File("syslog.conf");
  // The stored type contradicts the IPv4 server on purpose: the load must still succeed and return
  // the address unchanged.
  WriteFile(path, std::string(kFullFile) + "server_addr_type=\"6\"\n");
  TavoSyslogSetting loaded;
  ASSERT_EQ(loaded.SettingLoad(path), 0);
  EXPECT_EQ(loaded.ServerGet(), "10.0.0.1");
}

// The port is read from its leading number: "514abc" gives 514, " -7" gives -7, a text without
// digits gives 0, and 99999999999 is clamped to 2147483647. The words are matched with their case,
// so "UDP" and "IETF" fall back to 0, as does "true" for ssl. None of this counts as an error: the
// load returns 0 and logs nothing, even with the format line gone.
TEST(SettingsFile, HandWrittenValuesDecodeAsTheLoadReadsThem) {
  const struct {
    const char *key;
    const char *value;
    RecordFields expected;
  } cases[] = {
      {"server_port",
       "514abc",
       {0, "10.0.0.1", 514, 1, 1, 1, "/ca.pem", {"kern", "user"}, {"err"}}},
      {"server_port", " -7", {0, "10.0.0.1", -7, 1, 1, 1, "/ca.pem", {"kern", "user"}, {"err"}}},
      {"server_port", "abc", {0, "10.0.0.1", 0, 1, 1, 1, "/ca.pem", {"kern", "user"}, {"err"}}},
      {"server_port", "", {0, "10.0.0.1", 0, 1, 1, 1, "/ca.pem", {"kern", "user"}, {"err"}}},
      {"server_port",
       "99999999999",
       {0, "10.0.0.1", 2147483647, 1, 1, 1, "/ca.pem", {"kern", "user"}, {"err"}}},
      {"server_trans", "UDP", {0, "10.0.0.1", 514, 0, 1, 1, "/ca.pem", {"kern", "user"}, {"err"}}},
      {"server_ssl", "true", {0, "10.0.0.1", 514, 1, 0, 1, "/ca.pem", {"kern", "user"}, {"err"}}},
      {"server_format",
       "IETF",
       {0, "10.0.0.1", 514, 1, 1, 0, "/ca.pem", {"kern", "user"}, {"err"}}},
      {"server_ca_path", "", {0, "10.0.0.1", 514, 1, 1, 1, "", {"kern", "user"}, {"err"}}},
      // Without the format line the reader leaves the ssl value in the buffer: BSD.
      {"server_format",
       nullptr,
       {0, "10.0.0.1", 514, 1, 1, 0, "/ca.pem", {"kern", "user"}, {"err"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + (c.value == nullptr ? "(none)" : c.value));
    TempDir dir;
    const std::string path = dir.File("syslog.conf");
    WriteFile(path, FileWith(c.key, c.value));
    TavoSyslogSetting record;
    LogCapture log;

    EXPECT_EQ(record.SettingLoad(path), 0);

    RecordFields expected = c.expected;
    expected.service = JobState();
    EXPECT_EQ(FieldsOf(record), expected);
    EXPECT_TRUE(log.Lines().empty());
  }
}

// The rows show the order of a load. The single-value fields are cleared first, then filled key by
// key until one is missing, where the load stops. The two filters are not cleared, so they keep
// their old entries until their own key is read: without server_sevfilter, the facility list is
// already {"kern", "user"} while the severity list is still {"s"}. There is no row for
// server_format, because its absence does not fail a load.
TEST(SettingsFile, AMissingKeyOrFileIsLoggedWithTheKeyAndThePath) {
  // The record before each load; the rows give what the load leaves behind.
  const RecordFields before = {1, "x", 2, 1, 1, 1, "/x", {"f"}, {"s"}};
  const struct {
    const char *key;  // missing from the file; null: no file at all
    const char *logged;
    RecordFields expected;
  } cases[] = {
      {nullptr, "server_addr", {0, "", 0, 0, 0, 0, "", {"f"}, {"s"}}},
      {"server_addr", "server_addr", {0, "", 0, 0, 0, 0, "", {"f"}, {"s"}}},
      {"server_port", "server_port", {0, "10.0.0.1", 0, 0, 0, 0, "", {"f"}, {"s"}}},
      {"server_trans", "server_trans", {0, "10.0.0.1", 514, 0, 0, 0, "", {"f"}, {"s"}}},
      {"server_ssl", "server_ssl", {0, "10.0.0.1", 514, 1, 0, 0, "", {"f"}, {"s"}}},
      {"server_ca_path", "server_ca_path", {0, "10.0.0.1", 514, 1, 1, 1, "", {"f"}, {"s"}}},
      {"server_facfilter",
       "server_facfilter",
       {0, "10.0.0.1", 514, 1, 1, 1, "/ca.pem", {"f"}, {"s"}}},
      {"server_sevfilter",
       "server_sevfilter",
       {0, "10.0.0.1", 514, 1, 1, 1, "/ca.pem", {"kern", "user"}, {"s"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key == nullptr ? "no file" : c.key);
    TempDir dir;
    const std::string path = dir.File("syslog.conf");
    if (c.key != nullptr) {
      WriteFile(path, FileWith(c.key, nullptr));
    }
    TavoSyslogSetting record = RecordOf(before);
    LogCapture log;

    EXPECT_EQ(record.SettingLoad(path), -1);

    RecordFields expected = c.expected;
    // The service state is stored even when the load fails, so the 1 set beforehand does not
    // survive unless the job reports it.
    expected.service = JobState();
    EXPECT_EQ(FieldsOf(record), expected);
    // One line in all, naming the first missing key; with no file at all that is server_addr, the
    // first key read.
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{std::string("Key (") + c.logged + ") not found in " + path});
  }
}

TEST(SettingsFile, ASaveThatCannotWriteFailsAndLeavesNothing) {
  TempDir dir;
  TavoSyslogSetting record;
  LogCapture log;
  // The save does not create a missing parent directory; the check below would find it.
  EXPECT_EQ(record.SettingSave(dir.File("missing-dir/syslog.conf")), -1);
  EXPECT_EQ(record.SettingSave(dir.Path()), -1);  // the path is a directory
  EXPECT_TRUE(dir.Names().empty());
  // These failures are reported by the return value alone, so a caller gets no log line that says
  // why.
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
}  // namespace tavo::testing
