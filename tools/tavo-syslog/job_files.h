// The client job's own files that the tool reads besides its settings: the
// daemon's pid file and the owner of its runtime directory, which name the
// one process whose control socket status believes, and the reason the job
// script left when it refused to start with the settings.
#ifndef TAVO_TOOL_JOB_FILES_H
#define TAVO_TOOL_JOB_FILES_H

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

namespace tavo::tool {

// The job's daemon as its runtime directory names it: the process of its pid
// file, run by the owner of the directory. Only root or the service manager
// makes that directory (0700), so its owner is the user the daemon runs as.
struct JobDaemon {
  pid_t pid = 0;
  uid_t uid = 0;
  std::time_t started = 0;  // when the daemon wrote its pid file, as it started
  std::string problem;      // why no daemon is known, in words; empty when known
  [[nodiscard]] bool Known() const { return problem.empty(); }
};

// The daemon of the runtime directory `runtimeDir` (a real directory, not
// writable by group or others) and its pid file `pidFile`.
JobDaemon FindJobDaemon(const std::string &runtimeDir, const std::string &pidFile);

// The reason in the file `path` that the job's last start refused its
// settings: its first line, escaped for a terminal (possibly empty). Nothing
// when there is no such file, when it was written before `notBefore` (an
// earlier refusal's), or when it is no small regular file.
std::optional<std::string> ReadStartRefusal(const std::string &path, std::time_t notBefore);

// What a failed start or restart that began at `began` adds to its FAILED
// line: ": the settings were refused: REASON" when the job script refused
// this start, else "".
std::string StartRefusalText(std::time_t began);

}  // namespace tavo::tool

#endif  // TAVO_TOOL_JOB_FILES_H
