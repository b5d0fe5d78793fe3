// The record a command works on: loaded from its file, with the command
// line's options on top, and printed.
#ifndef TAVO_TOOL_SETTINGS_EDIT_H
#define TAVO_TOOL_SETTINGS_EDIT_H

#include <ostream>
#include <string>

#include "options.h"
#include "tavosyslogclient.h"

namespace tavo::tool {

// What loading does with a file that does not exist.
enum class MissingFile {
  kRefuse,      // the file must exist
  kStartEmpty,  // start from an empty record (the file is to be created)
};

// Loads `record` from `path`. Returns kExitOk, or kExitFailed with one line
// on standard error: the file is missing (unless kStartEmpty), is no regular
// file, or does not hold every key (the library's own line names the key).
// Never writes the file.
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

// One line on standard error: "tavo-syslog: <text>".
void Complain(const std::string &text);

}  // namespace tavo::tool

#endif  // TAVO_TOOL_SETTINGS_EDIT_H
