// A program of the log package's kind, built outside the project against the
// installed library: it saves a record into the settings file named on its
// command line, loads it into a second record and converts filter lists, and
// exits 1 after naming every value that differs from what it expects.
//
// Usage: consumer SETTINGS_FILE   (the file is created or replaced)
#include <tavosyslogclient.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <list>
#include <string>

namespace {

using List = std::list<std::string>;

std::string Show(const std::string &text) { return '"' + text + '"'; }
std::string Show(int number) { return std::to_string(number); }
std::string Show(const List &list) {
  std::string text = "(";
  for (const std::string &entry : list) {
    text += (text.size() > 1 ? ", " : "") + Show(entry);
  }
  return text + ")";
}

// Counts and reports the mismatches of one run.
class Checks {
 public:
  template <typename T>
  void Equal(const std::string &what, const T &got, const T &want) {
    if (!(got == want)) {
      std::fprintf(stderr, "consumer: %s is %s, expected %s\n", what.c_str(), Show(got).c_str(),
                   Show(want).c_str());
      ++failures_;
    }
  }

  void True(const std::string &what, bool holds) {
    if (!holds) {
      std::fprintf(stderr, "consumer: %s does not hold\n", what.c_str());
      ++failures_;
    }
  }

  [[nodiscard]] int Failures() const { return failures_; }

 private:
  int failures_ = 0;
};

std::string FileText(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A record with every saved field set away from its default, saved and loaded
// back through the settings file.
void CheckSaveAndLoad(Checks &checks, const std::string &path) {
  TavoSyslogSetting saved;
  saved.ServerSet("logs.example.net");
  saved.PortSet(6514);
  saved.TransModeSet(0);
  saved.SSLSet(1);
  saved.FormatSet(1);
  saved.CertPathSet("/etc/ssl/certs/ca \"quoted\".pem");
  saved.FacilityStrSet("kern,,user");
  saved.SeverityFilterSet({"err", "crit"});
  checks.Equal("SettingSave", saved.SettingSave(path), 0);

  const std::string text = FileText(path);
  checks.True("the file holds server_addr=\"logs.example.net\"",
              text.find("server_addr=\"logs.example.net\"\n") != std::string::npos);
  checks.True("the file holds server_port=\"6514\"",
              text.find("server_port=\"6514\"\n") != std::string::npos);

  TavoSyslogSetting loaded;
  loaded.PortSet(1);
  loaded.FacilityStrSet("stale");
  checks.Equal("SettingLoad", loaded.SettingLoad(path), 0);
  checks.Equal<std::string>("server", loaded.ServerGet(), "logs.example.net");
  checks.Equal("port", loaded.PortGet(), 6514);
  checks.Equal("transMode", loaded.TransModeGet(), 0);
  checks.Equal("ssl", loaded.SSLGet(), 1);
  checks.Equal("format", loaded.FormatGet(), 1);
  checks.Equal<std::string>("certPath", loaded.CertPathGet(), "/etc/ssl/certs/ca \"quoted\".pem");
  checks.Equal("facilities", loaded.FacilityFilterGet(), List{"kern", "", "user"});
  checks.Equal<std::string>("facility text", loaded.FacilityStrGet(), "kern,,user");
  checks.Equal("severities", loaded.SeverityFilterGet(), List{"err", "crit"});

  TavoSyslogSetting missing;
  checks.Equal("SettingLoad of a missing file", missing.SettingLoad(path + ".missing"), -1);
}

void CheckTextFunctions(Checks &checks) {
  const struct {
    const char *text;
    const char *delimiters;
    List tokens;
  } splits[] = {
      {"", ",", {}},
      {"a,,b,", ",", {"a", "", "b", ""}},
      {" a ", ",", {" a "}},
      {"a;b,c", ",;", {"a", "b", "c"}},
  };
  for (const auto &split : splits) {
    checks.Equal(std::string("Tokenize(") + Show(split.text) + ")",
                 Tokenize(split.text, split.delimiters), split.tokens);
  }

  const struct {
    List list;
    const char *separator;
    const char *text;
  } joins[] = {
      {{}, ",", ""},
      {{"", "", "a", "b"}, ",", "a,b"},
      {{"a", ""}, ",", "a,"},
      {{"a", "b"}, "", "ab"},
  };
  for (const auto &join : joins) {
    checks.Equal<std::string>("List2String(" + Show(join.list) + ")",
                              List2String(join.list, join.separator), join.text);
  }

  checks.Equal<std::string>("ullNumberToString(0)", ullNumberToString(0), "0");
  checks.Equal<std::string>("ullNumberToString(max)", ullNumberToString(18446744073709551615ULL),
                            "18446744073709551615");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer SETTINGS_FILE\n");
    return 2;
  }
  Checks checks;
  CheckSaveAndLoad(checks, argv[1]);
  CheckTextFunctions(checks);
  if (checks.Failures() != 0) {
    std::fprintf(stderr, "consumer: %d mismatches\n", checks.Failures());
    return 1;
  }
  std::printf("consumer: all values as expected\n");
  return 0;
}
