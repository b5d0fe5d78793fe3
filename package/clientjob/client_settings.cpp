// Reads the client job's settings file through the library and prints the
// fields for the job script, which reads them back with `read -r -d ''`.
//
// Usage: tavo-client-settings FILE
//
// Each field is followed by one NUL byte, in this order:
//   server, port (decimal, as loaded), transport (tcp|udp), TLS (0|1),
//   CA file, format (bsd|ietf),
//   the number of facility entries, each facility entry,
//   the number of severity entries, each severity entry.
// The file is read by the library's own loader, so every value comes back
// exactly as the library wrote it; a loaded text cannot hold a NUL byte, so
// the separators are unambiguous. The entries are printed one by one, not as
// comma text, so that an empty entry stays visible to the script's checks.
//
// Exit status: 0 when printed; 1 when the file could not be loaded (the
// library's reason is logged, and shown on stderr too) or stdout failed;
// 2 for a wrong command line.
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <string>

#include "tavosyslogclient.h"

namespace {

constexpr int kLoadFailed = 1;
constexpr int kUsage = 2;

bool PrintField(const std::string &field) {
  return std::fwrite(field.data(), 1, field.size(), stdout) == field.size() &&
         std::fputc('\0', stdout) != EOF;
}

bool PrintList(const std::list<std::string> &entries) {
  return PrintField(std::to_string(entries.size())) &&
         std::all_of(entries.begin(), entries.end(), PrintField);
}

bool PrintSettings(TavoSyslogSetting &record) {
  return PrintField(record.ServerGet()) && PrintField(std::to_string(record.PortGet())) &&
         PrintField(record.TransModeGet() == 1 ? "udp" : "tcp") &&
         PrintField(record.SSLGet() == 1 ? "1" : "0") && PrintField(record.CertPathGet()) &&
         PrintField(record.FormatGet() == 1 ? "ietf" : "bsd") &&
         PrintList(record.FacilityFilterGet()) && PrintList(record.SeverityFilterGet()) &&
         std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavo-client-settings FILE\n");
    return kUsage;
  }
  // The library reports a missing key through the system log; the job's
  // caller sees the same line on stderr.
  openlog("pkg-Orvane-client", LOG_PERROR, LOG_DAEMON);
  TavoSyslogSetting record;
  const int loaded = record.SettingLoad(argv[1]);
  closelog();
  if (loaded != 0) {
    return kLoadFailed;
  }
  if (!PrintSettings(record)) {
    std::fprintf(stderr, "tavo-client-settings: cannot write the settings to stdout\n");
    return kLoadFailed;
  }
  return 0;
}
