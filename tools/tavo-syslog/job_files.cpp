// The job's pid file, runtime directory and start refusal, each read with
// bounds: these are paths that only root or the job's user writes, but status
// runs as anyone and must neither hang on nor trust what it finds there.
#include "job_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "syslogng/escaped_text.h"
#include "syslogng/small_file.h"
#include "tool/tool_paths.h"

namespace tavo::tool {
namespace {

using syslogng::kMaxPidFileBytes;
using syslogng::ParsePid;
using syslogng::ReadSmallFile;
using syslogng::SmallFile;

// The reason of a refused start is one line of a few words, with a path or a
// value in it.
constexpr std::size_t kMaxRefusalBytes = 4096;

std::string ErrnoText(const std::string &path, int error) {
  return path + ": " + std::strerror(error);
}

// The text up to its first line feed.
std::string FirstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

}  // namespace

JobDaemon FindJobDaemon(const std::string &runtimeDir, const std::string &pidFile) {
  JobDaemon out;
  struct stat dir {};
  if (::lstat(runtimeDir.c_str(), &dir) != 0) {
    out.problem = errno == ENOENT ? "no daemon of the job runs (" + runtimeDir + " is missing)"
                                  : ErrnoText(runtimeDir, errno);
    return out;
  }
  if (!S_ISDIR(dir.st_mode) || (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    out.problem = runtimeDir +
                  " is not the job's runtime directory (a directory that group and others "
                  "cannot write to)";
    return out;
  }
  const SmallFile file = ReadSmallFile(pidFile, kMaxPidFileBytes);
  if (!file.read) {
    out.problem = file.error == ENOENT
                      ? "no daemon of the job runs (its pid file " + pidFile + " is missing)"
                      : "cannot read the job's pid file: " + file.problem;
    return out;
  }
  const std::optional<pid_t> pid = ParsePid(file.content);
  if (!pid) {
    out.problem = "the job's pid file " + pidFile + " holds no process id";
    return out;
  }
  out.pid = *pid;
  out.uid = dir.st_uid;
  out.started = file.mtime;
  return out;
}

std::optional<std::string> ReadStartRefusal(const std::string &path, std::time_t notBefore) {
  const SmallFile file = ReadSmallFile(path, kMaxRefusalBytes);
  if (!file.read || file.mtime < notBefore) {
    return std::nullopt;
  }
  return syslogng::EscapedText(FirstLine(file.content));
}

std::string StartRefusalText(std::time_t began) {
  const std::optional<std::string> reason = ReadStartRefusal(kClientStartRefused, began);
  if (!reason) {
    return "";
  }
  return ": the settings were refused" + (reason->empty() ? std::string() : ": " + *reason);
}

}  // namespace tavo::tool
