// Small files that the daemons, the job and the test script write and that
// we read back (pid files, the reason of a refused start): read whole, with a
// bound, without following a link or waiting on a FIFO or a device.
#ifndef TAVO_SYSLOGNG_SMALL_FILE_H
#define TAVO_SYSLOGNG_SMALL_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tavo::syslogng {

// A small regular file, read whole.
struct SmallFile {
  bool read = false;
  std::string content;
  std::time_t mtime = 0;
  uid_t owner = 0;
  int error = 0;        // errno of a failed open (ENOENT: there is none), else 0
  std::string problem;  // why it was not read, in words; empty when read
};

// The file at `path` when it is a regular file (not reached through a
// symbolic link at `path`) of at most `maxBytes` bytes.
SmallFile ReadSmallFile(const std::string &path, std::size_t maxBytes);

// The longest pid file read: a decimal pid and a line feed, and a few bytes
// more, so that a longer text is no pid file.
inline constexpr std::size_t kMaxPidFileBytes = 32;

// The process id a pid file holds: decimal digits, a line feed optional, a
// value above 0 that fits a pid_t; nothing else is one.
std::optional<pid_t> ParsePid(std::string_view text);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_SMALL_FILE_H
