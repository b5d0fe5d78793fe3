#include "syslogng/settings_file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

namespace tavo::syslogng {
namespace {

// As many links as the kernel follows in one path (MAXSYMLINKS).
constexpr int kMaxLinks = 40;
constexpr mode_t kNewFileMode = 0644;

SettingsFileProblem Problem(int error, std::string reason) { return {error, std::move(reason)}; }
SettingsFileProblem ErrnoProblem(int error) { return {error, std::strerror(error)}; }

UniqueFd OpenAt(int directory, const char *name, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::openat(directory, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

// The components of `text` in order, empty ones (from "//" or a leading "/")
// left out.
void PushComponents(const std::string &text, std::deque<std::string> *front) {
  std::deque<std::string> parts;
  std::string::size_type start = 0;
  while (start <= text.size()) {
    const std::string::size_type slash = text.find('/', start);
    const std::string::size_type end = slash == std::string::npos ? text.size() : slash;
    if (end > start) {
      parts.push_back(text.substr(start, end - start));
    }
    if (slash == std::string::npos) {
      break;
    }
    start = slash + 1;
  }
  front->insert(front->begin(), parts.begin(), parts.end());
}

bool IsStickyWorldWritable(const struct stat &directory) {
  return (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
}

// Whether another user may have swapped the entry `entry` of `directory`: it
// sits in a sticky world-writable directory and belongs to neither the caller
// nor the directory's owner. This is the test of fs.protected_symlinks (and,
// for regular files, of fs.protected_regular).
bool IsForeignInStickyDirectory(int directory, const struct stat &entry) {
  struct stat parent {};
  if (::fstat(directory, &parent) != 0) {
    return true;  // unknown: not trusted
  }
  return IsStickyWorldWritable(parent) && entry.st_uid != ::geteuid() &&
         entry.st_uid != parent.st_uid;
}

bool ReadLink(int directory, const std::string &name, std::string *target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(directory, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
      return false;
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      *target = std::move(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Where `path` leads: an open directory (O_PATH), the last component's name in
// it, and whether that entry exists (then `*entry` holds its lstat).
struct Place {
  UniqueFd directory;
  std::string name;
  bool exists = false;
  struct stat entry {};
};

bool Walk(const std::string &path, Place *place, SettingsFileProblem *problem) {
  if (path.empty()) {
    *problem = ErrnoProblem(ENOENT);
    return false;
  }
  if (path.back() == '/') {
    *problem = Problem(EISDIR, "not a regular file (the path ends in a directory)");
    return false;
  }
  constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY;
  UniqueFd directory = OpenAt(AT_FDCWD, path.front() == '/' ? "/" : ".", kDirectoryFlags);
  if (!directory.Valid()) {
    *problem = ErrnoProblem(errno);
    return false;
  }
  std::deque<std::string> parts;
  PushComponents(path, &parts);
  int links = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    const bool last = parts.empty();
    if (part == "." || part == "..") {
      if (last) {
        *problem = Problem(EISDIR, "not a regular file (the path ends in a directory)");
        return false;
      }
      directory = OpenAt(directory.Get(), part.c_str(), kDirectoryFlags);
      if (!directory.Valid()) {
        *problem = ErrnoProblem(errno);
        return false;
      }
      continue;
    }
    struct stat entry {};
    if (::fstatat(directory.Get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (last && error == ENOENT) {
        place->directory = std::move(directory);
        place->name = part;
        place->exists = false;
        return true;
      }
      *problem = ErrnoProblem(error);
      return false;
    }
    if (S_ISLNK(entry.st_mode)) {
      if (IsForeignInStickyDirectory(directory.Get(), entry)) {
        *problem = Problem(EACCES, "the path leads through the symbolic link \"" + part +
                                       "\" of another user (uid " + std::to_string(entry.st_uid) +
                                       ") in a sticky world-writable directory, which is not "
                                       "followed");
        return false;
      }
      std::string target;
      if (++links > kMaxLinks || !ReadLink(directory.Get(), part, &target)) {
        *problem = ErrnoProblem(links > kMaxLinks ? ELOOP : errno);
        return false;
      }
      if (target.empty()) {
        *problem = ErrnoProblem(ENOENT);
        return false;
      }
      if (last && target.back() == '/') {
        *problem = Problem(EISDIR, "not a regular file (the path ends in a directory)");
        return false;
      }
      if (target.front() == '/') {
        directory = OpenAt(AT_FDCWD, "/", kDirectoryFlags);
        if (!directory.Valid()) {
          *problem = ErrnoProblem(errno);
          return false;
        }
      }
      PushComponents(target, &parts);
      continue;
    }
    if (last) {
      place->directory = std::move(directory);
      place->name = part;
      place->exists = true;
      place->entry = entry;
      return true;
    }
    if (!S_ISDIR(entry.st_mode)) {
      *problem = ErrnoProblem(ENOTDIR);
      return false;
    }
    // O_NOFOLLOW: a directory swapped for a link since the lstat is not entered.
    directory = OpenAt(directory.Get(), part.c_str(), kDirectoryFlags | O_NOFOLLOW);
    if (!directory.Valid()) {
      *problem = ErrnoProblem(errno);
      return false;
    }
  }
  *problem = Problem(EISDIR, "not a regular file (the path ends in a directory)");
  return false;
}

// What is wrong with a file of this type and size for the settings file;
// nothing (false) for a regular file within the limit.
bool UnusableFile(const struct stat &file, SettingsFileProblem *problem) {
  if (S_ISDIR(file.st_mode)) {
    *problem = Problem(EISDIR, "not a regular file");
    return true;
  }
  if (!S_ISREG(file.st_mode)) {
    const char *kind = S_ISFIFO(file.st_mode)   ? "a FIFO"
                       : S_ISCHR(file.st_mode)  ? "a character device"
                       : S_ISBLK(file.st_mode)  ? "a block device"
                       : S_ISSOCK(file.st_mode) ? "a socket"
                                                : "of an unknown type";
    *problem = Problem(EINVAL, std::string("not a regular file (") + kind + ")");
    return true;
  }
  if (file.st_size > kSettingsFileMaxBytes) {
    *problem = Problem(EFBIG, "too large for a settings file (" + std::to_string(file.st_size) +
                                  " bytes, at most " + std::to_string(kSettingsFileMaxBytes) + ")");
    return true;
  }
  return false;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The platform opens its path by name: /proc/self/fd must lead to the file
// (or directory) that `fd` holds, or the platform would read something else.
bool ProcLeadsTo(int fd, const std::string &procPath, SettingsFileProblem *problem) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) == 0 && ::stat(procPath.c_str(), &named) == 0 &&
      SameFile(opened, named)) {
    return true;
  }
  *problem = Problem(ENXIO,
                     "the opened file cannot be named through /proc/self/fd (is /proc "
                     "mounted?)");
  return false;
}

}  // namespace

bool SettingsFileForReading::Open(const std::string &path, SettingsFileProblem *problem) {
  Place place;
  if (!Walk(path, &place, problem)) {
    return false;
  }
  if (!place.exists) {
    *problem = ErrnoProblem(ENOENT);
    return false;
  }
  // O_NONBLOCK: opening a FIFO does not wait for a writer; O_NOFOLLOW: a link
  // put at the name since the walk is not followed.
  UniqueFd file = OpenAt(place.directory.Get(), place.name.c_str(),
                         O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (!file.Valid()) {
    const int error = errno;
    *problem = error == ELOOP ? Problem(ELOOP,
                                        "the file was replaced by a symbolic link while "
                                        "it was opened")
                              : ErrnoProblem(error);
    return false;
  }
  struct stat opened {};
  if (::fstat(file.Get(), &opened) != 0) {
    *problem = ErrnoProblem(errno);
    return false;
  }
  if (UnusableFile(opened, problem)) {
    return false;
  }
  std::string platformPath = FdPath(file.Get());
  if (!ProcLeadsTo(file.Get(), platformPath, problem)) {
    return false;
  }
  file_ = std::move(file);
  platformPath_ = std::move(platformPath);
  return true;
}

SettingsFileForWriting::~SettingsFileForWriting() {
  if (created_) {
    // Ours, in a sticky directory where nobody else can rename or remove it.
    static_cast<void>(::unlinkat(directory_.Get(), name_.c_str(), 0));
  }
}

bool SettingsFileForWriting::Open(const std::string &path, SettingsFileProblem *problem) {
  Place place;
  if (!Walk(path, &place, problem)) {
    return false;
  }
  struct stat parent {};
  if (::fstat(place.directory.Get(), &parent) != 0) {
    *problem = ErrnoProblem(errno);
    return false;
  }
  if (place.exists) {
    if (UnusableFile(place.entry, problem)) {
      return false;
    }
    if (IsForeignInStickyDirectory(place.directory.Get(), place.entry)) {
      *problem = Problem(EACCES, "the file belongs to another user (uid " +
                                     std::to_string(place.entry.st_uid) +
                                     ") in a sticky world-writable directory, who may swap it "
                                     "for a link at any time");
      return false;
    }
  } else if (IsStickyWorldWritable(parent)) {
    UniqueFd created = OpenAt(place.directory.Get(), place.name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, kNewFileMode);
    if (!created.Valid()) {
      const int error = errno;
      *problem = error == EEXIST ? Problem(EEXIST,
                                           "another program created the file while it "
                                           "was being saved")
                                 : ErrnoProblem(error);
      return false;
    }
    created_ = true;
    // The mode the writer gives a new file, whatever the umask took away.
    static_cast<void>(::fchmod(created.Get(), kNewFileMode));
  }
  directory_ = std::move(place.directory);
  name_ = std::move(place.name);
  const std::string directoryPath = FdPath(directory_.Get());
  if (!ProcLeadsTo(directory_.Get(), directoryPath, problem)) {
    return false;
  }
  platformPath_ = directoryPath + "/" + name_;
  return true;
}

}  // namespace tavo::syslogng
