// Opening the settings file safely before anyone reads or replaces it.
//
// The settings file's path may lead through directories that other users
// write to. The path is walked one component at a time, and a symbolic link
// is followed only where the kernel's fs.protected_symlinks would follow it:
// not when it sits in a sticky world-writable directory (such as /tmp) and
// belongs neither to the effective user nor to the directory's owner. Only a
// regular file is read, opened without blocking (a FIFO or a device never
// holds the caller up), and only up to kSettingsFileMaxBytes.
//
// The platform's key/value reader and writer take a path. They are handed a
// path below /proc/self/fd that names the descriptor opened here, so that they
// read the very file that was checked, and replace the file in the very
// directory that was walked, whatever the names are changed to meanwhile.
#ifndef TAVO_SYSLOGNG_SETTINGS_FILE_OPEN_H
#define TAVO_SYSLOGNG_SETTINGS_FILE_OPEN_H

#include <sys/types.h>

#include <string>

#include "unique_fd.h"

namespace tavo::syslogng {

// The largest settings file that is read or merged into: 1 MiB. The file
// holds nine short lines; anything near this size is not a settings file.
inline constexpr off_t kSettingsFileMaxBytes = off_t{1} << 20;

// Why a settings file cannot be used: the errno value that fits and a few
// words for people, without the path:
//   ENOENT, EACCES, ELOOP, ENOTDIR...  strerror's text ("Permission denied")
//   EACCES  a link of another user in a sticky world-writable directory
//   EISDIR  "not a regular file" (a directory)
//   EINVAL  "not a regular file (a FIFO)", "(a character device)"...
//   EFBIG   "too large for a settings file (N bytes, at most 1048576)"
struct SettingsFileProblem {
  int error = 0;
  std::string reason;
};

// An open settings file for reading.
class SettingsFileForReading {
 public:
  // Opens `path` under the rules above. False with `*problem` set when the
  // file cannot be read.
  bool Open(const std::string &path, SettingsFileProblem *problem);

  // "/proc/self/fd/N" of the open file; empty before a successful Open.
  [[nodiscard]] const std::string &PlatformPath() const { return platformPath_; }

 private:
  UniqueFd file_;
  std::string platformPath_;
};

// The place of a settings file that is about to be replaced: its directory,
// open, and its name there. When the file does not exist yet and its
// directory is sticky and world-writable, an empty file of the caller's is
// created first (mode 0644), so that nobody can plant a link at the name
// before the writer reads it; it is removed again unless Keep() is called.
class SettingsFileForWriting {
 public:
  SettingsFileForWriting() = default;
  SettingsFileForWriting(const SettingsFileForWriting &) = delete;
  SettingsFileForWriting &operator=(const SettingsFileForWriting &) = delete;
  SettingsFileForWriting(SettingsFileForWriting &&) = delete;
  SettingsFileForWriting &operator=(SettingsFileForWriting &&) = delete;
  ~SettingsFileForWriting();

  // Finds the place of `path` under the rules above. Refuses an existing
  // file that is no regular file or is larger than kSettingsFileMaxBytes, and
  // one that, in a sticky world-writable directory, belongs to another user
  // than the caller and the directory's owner (it could be swapped for a
  // link at any time). False with `*problem` set when the file must not be
  // written.
  bool Open(const std::string &path, SettingsFileProblem *problem);

  // "/proc/self/fd/D/NAME": the name in the directory that was walked.
  [[nodiscard]] const std::string &PlatformPath() const { return platformPath_; }

  // The writer has put the file in place: the created file is not removed.
  void Keep() { created_ = false; }

 private:
  UniqueFd directory_;
  std::string name_;
  std::string platformPath_;
  bool created_ = false;
};

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_SETTINGS_FILE_OPEN_H
