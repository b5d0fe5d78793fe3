// Loading, changing and printing the record that a command works on.
#include "settings_edit.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace tavo::tool {

void Complain(const std::string &text) { std::cerr << "tavo-syslog: " << text << '\n'; }

int LoadRecord(const std::string &path, MissingFile missing, TavoSyslogSetting *record) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    const int error = errno;
    if (error == ENOENT && missing == MissingFile::kStartEmpty) {
      *record = TavoSyslogSetting{};
      return kExitOk;
    }
    Complain(path + ": " + std::strerror(error));
    return kExitFailed;
  }
  if (!S_ISREG(status.st_mode)) {
    Complain(path + ": not a regular file");
    return kExitFailed;
  }
  if (record->SettingLoad(path) != 0) {
    Complain(path + ": the settings are incomplete (the line above names the missing key); " +
             "the file was not changed");
    return kExitFailed;
  }
  return kExitOk;
}

int CandidateRecord(const Invocation &invocation, MissingFile missing, TavoSyslogSetting *record) {
  *record = TavoSyslogSetting{};
  if (invocation.file) {
    if (const int status = LoadRecord(*invocation.file, missing, record); status != kExitOk) {
      return status;
    }
  }
  ApplyOverrides(invocation.overrides, record);
  return kExitOk;
}

void ApplyOverrides(const Overrides &overrides, TavoSyslogSetting *record) {
  if (overrides.server) {
    record->ServerSet(*overrides.server);
  }
  if (overrides.port) {
    record->PortSet(*overrides.port);
  }
  if (overrides.transMode) {
    record->TransModeSet(*overrides.transMode);
  }
  if (overrides.ssl) {
    record->SSLSet(*overrides.ssl);
  }
  if (overrides.ca) {
    record->CertPathSet(*overrides.ca);
  }
  if (overrides.format) {
    record->FormatSet(*overrides.format);
  }
  if (overrides.facilities) {
    record->FacilityStrSet(*overrides.facilities);
  }
  if (overrides.severities) {
    record->SeverityStrSet(*overrides.severities);
  }
}

const char *JobStateText(int service) {
  switch (service) {
    case 1:
      return "running";
    case 0:
      return "stopped";
    default:
      return "unknown";
  }
}

namespace {

// A coded field as its word, or the number itself when it is no known code.
std::string CodeText(int value, const char *zero, const char *one) {
  if (value == 0) {
    return zero;
  }
  if (value == 1) {
    return one;
  }
  return std::to_string(value);
}

void Line(std::ostream &out, const char *name, const std::string &value) {
  out << name << ':' << (value.empty() ? "" : " ") << value << '\n';
}

}  // namespace

void PrintSettings(TavoSyslogSetting &record, std::ostream &out) {
  Line(out, "server", record.ServerGet());
  Line(out, "port", std::to_string(record.PortGet()));
  Line(out, "transport", CodeText(record.TransModeGet(), "tcp", "udp"));
  Line(out, "tls", CodeText(record.SSLGet(), "off", "on"));
  Line(out, "format", CodeText(record.FormatGet(), "bsd", "ietf"));
  Line(out, "ca", record.CertPathGet());
  Line(out, "facilities", record.FacilityStrGet());
  Line(out, "severities", record.SeverityStrGet());
  Line(out, "job", JobStateText(record.ServiceGet()));
}

}  // namespace tavo::tool
