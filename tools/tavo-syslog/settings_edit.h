// The record a command works on: loaded from its file, with the command
// line's options on top, and printed.
#ifndef TAVO_TOOL_SETTINGS_EDIT_H
#define TAVO_TOOL_SETTINGS_EDIT_H

#include <chrono>
#include <ostream>
#include <string>

#include "options.h"
#include "tavosyslogclient.h"
#include "unique_fd.h"

namespace tavo::tool {

// What loading does with a file that does not exist.
enum class MissingFile {
  kRefuse,      // the file must exist
  kStartEmpty,  // start from an empty record (the file is to be created)
};

// Loads `record` from `path`. Returns kExitOk, or kExitFailed with one line
// on standard error: the file is missing (unless kStartEmpty) or cannot be
// read (and why: the errno text, no regular file, too large, a link that is
// not followed), holds a value that does not read exactly (the key and why),
// or does not hold every key (the library's own line names the key). Never
// writes the file.
int LoadRecord(const std::string &path, MissingFile missing, TavoSyslogSetting *record);

// The record a command tests: the invocation's file (if any) loaded by the
// rule `missing`, then its options applied. Returns as LoadRecord.
int CandidateRecord(const Invocation &invocation, MissingFile missing, TavoSyslogSetting *record);

// Stores every option that was given into `record`.
void ApplyOverrides(const Overrides &overrides, TavoSyslogSetting *record);

// "running" for 1, "stopped" for 0, "unknown" for anything else.
const char *JobStateText(int service);

// One "name: value" line per setting, then the job's state.
void PrintSettings(TavoSyslogSetting &record, std::ostream &out);

// The exclusive lock that `set` and `apply` hold from the load to the save,
// so that two of them on one file never save over each other's change. It is
// an flock(2) on the directory that holds the settings file (as the path
// names it): no lock file is left behind, and the lock covers a file that
// does not exist yet. Released when the object goes.
class SettingsLock {
 public:
  SettingsLock() = default;
  SettingsLock(const SettingsLock &) = delete;
  SettingsLock &operator=(const SettingsLock &) = delete;
  SettingsLock(SettingsLock &&) = delete;
  SettingsLock &operator=(SettingsLock &&) = delete;
  ~SettingsLock();

  // Waits up to `wait` for the lock. False, with one line on standard error
  // that says why (the directory is missing or cannot be opened, or the lock
  // stayed taken), when it was not taken.
  bool Acquire(const std::string &path, std::chrono::milliseconds wait);

 private:
  UniqueFd directory_;
};

// How long `set` and `apply` wait for the lock of another one.
inline constexpr std::chrono::milliseconds kSettingsLockWait{10000};

// Why saving the settings file at `path` failed, as far as can be told
// afterwards: its directory is missing or not writable, the file is no
// regular file or another user's link, ...
std::string SaveFailureReason(const std::string &path);

// One line on standard error: "tavo-syslog: <text>".
void Complain(const std::string &text);

}  // namespace tavo::tool

#endif  // TAVO_TOOL_SETTINGS_EDIT_H
