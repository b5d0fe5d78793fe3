// Loading the settings record from, and saving it to, the settings file.
//
// The file holds one line per key (key="value"); the platform's key/value
// reader and writer parse and print the lines, this file decides the keys, the
// value texts and how each text is decoded.
//
// Before the platform sees the file, it is opened here under the rules of
// syslogng/settings_file_open.h (no link of another user in a sticky
// world-writable directory, a regular file only, opened without blocking, at
// most 1 MiB), and the platform is given the path below /proc/self/fd of what
// was checked.
#include <syslog.h>

#include <cerrno>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/client_job.h"
#include "setting/filter_text.h"
#include "syslogng/settings_file_open.h"
#include "tavo_platform.h"
#include "tavosyslogclient.h"

namespace {

// The keys, in the order the save enters them and the load reads them.
constexpr char kKeyServer[] = "server_addr";
constexpr char kKeyPort[] = "server_port";
constexpr char kKeyTransMode[] = "server_trans";
constexpr char kKeySsl[] = "server_ssl";
constexpr char kKeyFormat[] = "server_format";
constexpr char kKeyCertPath[] = "server_ca_path";
constexpr char kKeyFacilities[] = "server_facfilter";
constexpr char kKeySeverities[] = "server_sevfilter";
constexpr char kKeyAddressType[] = "server_addr_type";  // written only, never read

constexpr int kHashCapacity = 512;

// One value buffer serves every lookup of a load. The reader is given one byte
// less than the buffer, and the last byte stays NUL, so whatever a reader does
// within its size the buffer always holds a terminated text.
// The reader is given `platformPath`, which names the opened file; the
// messages name `path`, as the caller gave it.
class SettingsFileReader {
 public:
  SettingsFileReader(const std::string &path, const std::string &platformPath)
      : path_(path), platformPath_(platformPath) {
    value_[sizeof value_ - 1] = '\0';
  }

  // True when `key` is present; its value is then in Value(). On false the
  // buffer holds whatever the reader left in it.
  bool Lookup(const char *key) {
    return QUILCFileGetKeyValue(platformPath_.c_str(), key, value_, sizeof value_ - 1, 0) > 0;
  }

  [[nodiscard]] const char *Value() const { return value_; }

  [[nodiscard]] bool ValueIs(const char *text) const { return std::strcmp(value_, text) == 0; }

  // Reports a missing required key; the load then stops with this result.
  int Missing(const char *key) const {
    syslog(LOG_ERR, "Key (%s) not found in %s", key, path_.c_str());
    return -1;
  }

 private:
  const std::string &path_;
  const std::string &platformPath_;
  char value_[4096];
};

// The port text parsed as strtol reads base 10 (leading blanks, one sign,
// digits up to the first other character, 0 without digits), clamped to int.
int PortFromText(const char *text) {
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) {
    return INT_MAX;
  }
  if (value < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(value);
}

// The port as saved: sign-extended to 64 bits, so -1 is written as
// 18446744073709551615 (which loads back clamped to 2147483647).
std::string PortToText(int port) {
  return ullNumberToString(static_cast<unsigned long long>(port));
}

const char *TransModeToText(int transMode) { return transMode == 0 ? "tcp" : "udp"; }
const char *SslToText(int ssl) { return ssl == 0 ? "0" : "1"; }
const char *FormatToText(int format) { return format == 1 ? "ietf" : "bsd"; }
const char *AddressTypeOf(const std::string &server) {
  return BlQUILIsv6IpAddrValid(server.c_str()) != 0 ? "6" : "4";
}

// A platform string hash owned for one save; released on every path.
class SzHash {
 public:
  SzHash() : hash_(QUILCSzHashAlloc(kHashCapacity)) {}
  ~SzHash() { QUILCSzHashFree(hash_); }
  SzHash(const SzHash &) = delete;
  SzHash &operator=(const SzHash &) = delete;
  SzHash(SzHash &&) = delete;
  SzHash &operator=(SzHash &&) = delete;

  [[nodiscard]] bool Valid() const { return hash_ != nullptr; }
  [[nodiscard]] QUILCSzHash *Handle() const { return hash_; }

  // The hash may hand back a new handle; a failed entry is not checked here,
  // the writer gets the hash with whatever it holds.
  void Set(const char *key, const char *value) {
    static_cast<void>(QUILCSzHashSetValue(&hash_, key, value));
  }

 private:
  QUILCSzHash *hash_;
};

// The platform's file calls take NUL-terminated texts: a text holding a NUL
// byte would be saved cut short, so such a record is not saved at all.
bool HoldsNul(const std::string &text) { return text.find('\0') != std::string::npos; }

// Logs why the settings file at `path` cannot be read. A missing file needs
// no line of its own: the missing first key says it.
void LogUnreadable(const std::string &path, const tavo::syslogng::SettingsFileProblem &problem) {
  if (problem.error != ENOENT) {
    syslog(LOG_ERR, "Settings file %s cannot be read: %s", path.c_str(), problem.reason.c_str());
  }
}

// The save's refusals that protect the caller: the writer would otherwise
// read or replace a file that another user chose. Where the writer fails on
// its own (no such directory, a directory), the save stays silent as before.
void LogRefusedSave(const std::string &path, const tavo::syslogng::SettingsFileProblem &problem) {
  if (problem.error != ENOENT && problem.error != ENOTDIR && problem.error != EISDIR) {
    syslog(LOG_ERR, "Settings file %s not saved: %s", path.c_str(), problem.reason.c_str());
  }
}

}  // namespace

int TavoSyslogSetting::SettingLoad(std::string path) {
  service = 0;
  server.clear();
  port = 0;
  transMode = 0;
  ssl = 0;
  format = 0;
  certPath.clear();
  // The job's state is taken first, so it is current whatever the file holds.
  service = QUILServicectlIsJobRunning(tavo::kClientJobName, 0);

  tavo::syslogng::SettingsFileForReading opened;
  tavo::syslogng::SettingsFileProblem problem;
  const bool readable = opened.Open(path, &problem);
  const std::string platformPath = readable ? opened.PlatformPath() : std::string();
  SettingsFileReader file(path, platformPath);
  if (!readable) {
    // As a file without the first key: the load fails there, as it always has.
    LogUnreadable(path, problem);
    return file.Missing(kKeyServer);
  }
  if (!file.Lookup(kKeyServer)) {
    return file.Missing(kKeyServer);
  }
  server = file.Value();
  if (!file.Lookup(kKeyPort)) {
    return file.Missing(kKeyPort);
  }
  port = PortFromText(file.Value());
  if (!file.Lookup(kKeyTransMode)) {
    return file.Missing(kKeyTransMode);
  }
  transMode = file.ValueIs("udp") ? 1 : 0;
  if (!file.Lookup(kKeySsl)) {
    return file.Missing(kKeySsl);
  }
  ssl = file.ValueIs("1") ? 1 : 0;
  // The format key is optional: whatever the lookup found, the buffer decides,
  // and a reader that leaves the buffer alone leaves the ssl value ("0" or
  // "1"), which reads as BSD.
  static_cast<void>(file.Lookup(kKeyFormat));
  format = file.ValueIs("ietf") ? 1 : 0;
  if (!file.Lookup(kKeyCertPath)) {
    return file.Missing(kKeyCertPath);
  }
  certPath = file.Value();
  if (!file.Lookup(kKeyFacilities)) {
    return file.Missing(kKeyFacilities);
  }
  facilityFilter = tavo::FilterFromText(file.Value());
  if (!file.Lookup(kKeySeverities)) {
    return file.Missing(kKeySeverities);
  }
  severityFilter = tavo::FilterFromText(file.Value());
  return 0;
}

int TavoSyslogSetting::SettingSave(std::string path) {
  const std::string portText = PortToText(port);
  const std::string facilityText = tavo::FilterToText(facilityFilter);
  const std::string severityText = tavo::FilterToText(severityFilter);
  if (HoldsNul(path) || HoldsNul(server) || HoldsNul(certPath) || HoldsNul(facilityText) ||
      HoldsNul(severityText)) {
    return -1;
  }

  tavo::syslogng::SettingsFileForWriting target;
  tavo::syslogng::SettingsFileProblem problem;
  if (!target.Open(path, &problem)) {
    LogRefusedSave(path, problem);
    return -1;
  }
  SzHash hash;
  if (!hash.Valid()) {
    return -1;
  }
  hash.Set(kKeyServer, server.c_str());
  hash.Set(kKeyPort, portText.c_str());
  hash.Set(kKeyTransMode, TransModeToText(transMode));
  hash.Set(kKeySsl, SslToText(ssl));
  hash.Set(kKeyFormat, FormatToText(format));
  hash.Set(kKeyCertPath, certPath.c_str());
  hash.Set(kKeyFacilities, facilityText.c_str());
  hash.Set(kKeySeverities, severityText.c_str());
  hash.Set(kKeyAddressType, AddressTypeOf(server));

  if (QUILCFileSetKeys(target.PlatformPath().c_str(), hash.Handle(), 0,
                       QUILC_KEY_VALUE_LINE_TEMPLATE) < 0) {
    return -1;
  }
  target.Keep();
  return 0;
}
