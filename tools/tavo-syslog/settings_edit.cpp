// Loading, changing and printing the record that a command works on.
#include "settings_edit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include "syslogng/escaped_text.h"
#include "syslogng/settings_file_check.h"
#include "syslogng/settings_file_open.h"

namespace tavo::tool {

void Complain(const std::string &text) { std::cerr << "tavo-syslog: " << text << '\n'; }

// A file that cannot be read says why (its errno text, "not a regular file",
// too large, a link that is not followed); one that holds a value the library
// would read leniently names the key. Either way nothing is loaded.
int LoadRecord(const std::string &path, MissingFile missing, TavoSyslogSetting *record) {
  int readError = 0;
  // This check runs before SettingLoad, so a refused file leaves the caller's record untouched. A
  // nonzero readError means the file could not be read; zero means its content was refused, and
  // only then does the message point to tavo-syslog set.
  if (const syslogng::Refusal refused = syslogng::CheckSettingsFile(path, &readError)) {
    if (readError == ENOENT && missing == MissingFile::kStartEmpty) {
      *record = TavoSyslogSetting{};
      return kExitOk;
    }
    Complain(path + ": " + *refused +
             (readError == 0 ? "; the file was not used (change it with tavo-syslog set)" : ""));
    return kExitFailed;
  }
  // The message below refers to the line that the library has just printed, so nothing else may be
  // written to standard error between this call and Complain.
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
  // Options go in after the load so that they win over the file's values. Without a file they are
  // laid over an empty record.
  ApplyOverrides(invocation.overrides, record);
  return kExitOk;
}

// Each test asks whether the option was given, not what it holds, so a port of 0 or an empty
// facilities text still replaces the loaded value.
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

// Values are printed escaped (syslogng/escaped_text.h): a settings file's
// text never sends control bytes to the terminal.
void Line(std::ostream &out, const char *name, const std::string &value) {
  // An empty value leaves no trailing blank: an unset ca prints as "ca:", a port as "port: 514".
  out << name << ':' << (value.empty() ? "" : " ") << syslogng::EscapedText(value) << '\n';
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

namespace {

// The directory that holds `path` (as given: a link is not resolved).
std::string DirectoryOf(const std::string &path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  // A slash at position 0 needs its own case because substr(0, 0) would be empty. "/a.conf" gives
  // "/", "/etc/x/a.conf" gives "/etc/x", and a bare "a.conf" has already given ".".
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

SettingsLock::~SettingsLock() = default;

bool SettingsLock::Acquire(const std::string &path, std::chrono::milliseconds wait) {
  const std::string directory = DirectoryOf(path);
  int fd = -1;
  do {
    // O_CLOEXEC matters for the lock too: an flock belongs to the open file description, so a
    // program started with an inherited copy could keep it held after this object is gone.
    fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // errno is saved first, since building the message may overwrite it.
    const int error = errno;
    Complain(path + ": its directory " + directory + " cannot be opened: " + std::strerror(error) +
             "; nothing was changed");
    return false;
  }
  // From here the member owns the descriptor, which must stay open for as long as the lock is
  // needed.
  directory_.Reset(fd);
  constexpr std::chrono::milliseconds kPoll{20};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int error = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // A blocking flock has no time limit, so the lock is polled without blocking. With a wait of
    // 10000 ms and 20 ms pauses that is at most about 500 tries.
    if (::flock(directory_.Get(), LOCK_EX | LOCK_NB) == 0) {
      return true;
    }
    error = errno;
    // A lock held elsewhere or an interrupting signal may pass, so both are retried; other errors
    // end the wait early and are reported with their errno text.
    if (error != EWOULDBLOCK && error != EINTR) {
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  if (error == EWOULDBLOCK || error == EINTR) {
    Complain(path + ": another program has been changing the settings in " + directory + " for " +
             std::to_string(wait.count() / 1000) +
             " s (it holds the directory's lock); nothing was changed");
  } else {
    Complain(path + ": its directory " + directory + " cannot be locked: " + std::strerror(error) +
             "; nothing was changed");
  }
  return false;
}

// The reason is found by repeating the open after the failed save, so it describes the file system
// as it is now. Call it soon after the failure.
std::string SaveFailureReason(const std::string &path) {
  syslogng::SettingsFileForWriting target;
  syslogng::SettingsFileProblem problem;
  if (!target.Open(path, &problem)) {
    // ENOENT is put down to the directory, not the file, because a settings file that does not
    // exist yet may be created.
    if (problem.error == ENOENT) {
      return "its directory " + DirectoryOf(path) + " does not exist";
    }
    return problem.reason;
  }
  const std::string directory = DirectoryOf(path);
  // An existing file can open for writing although its directory refuses new entries, so the
  // directory is tested separately.
  if (::access(directory.c_str(), W_OK) != 0) {
    const int error = errno;
    return "its directory " + directory + " cannot be written: " + std::strerror(error);
  }
  // Reached when neither test finds an obstacle, as neither looks at free disk space, for example.
  return "the settings file could not be written";
}

}  // namespace tavo::tool
