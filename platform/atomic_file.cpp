#include "atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fd_io.h"
#include "unique_fd.h"

namespace tavo::platform {
namespace {

constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kPermissionBits = 07777;

struct PathParts {
  std::string directory;
  std::string name;
};

// Splits `path` into its directory and last component. Fails for a path that
// ends in "/" or names "." or "..": there is no file name to replace.
std::optional<PathParts> SplitPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  PathParts parts;
  if (slash == std::string_view::npos) {
    parts.directory = ".";
    parts.name = std::string(path);
  } else {
    parts.directory = slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
    parts.name = std::string(path.substr(slash + 1));
  }
  if (parts.name.empty() || parts.name == "." || parts.name == "..") {
    return std::nullopt;
  }
  return parts;
}

// The permission bits the new file gets: those of the file it replaces, or
// kNewFileMode when there is none yet.
std::optional<mode_t> TargetMode(const char *path) {
  struct stat info {};
  if (::stat(path, &info) == 0) {
    return info.st_mode & kPermissionBits;
  }
  if (errno == ENOENT) {
    return kNewFileMode;
  }
  return std::nullopt;
}

// Takes the exclusive lock on `fd` without waiting. A writer holds it on its
// temporary file from creation until the rename, so a file whose lock can be
// taken belongs to no live writer.
bool TryLockExclusive(int fd) {
  int result = -1;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result < 0 && errno == EINTR);
  return result == 0;
}

bool SameInode(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `entry` names one of our temporary files for `name`:
// ".<name>." and the six letters or digits that mkostemp puts for "XXXXXX".
bool IsTemporaryName(std::string_view entry, std::string_view name) {
  constexpr size_t kRandomLength = 6;
  const size_t prefixLength = name.size() + 2;
  if (entry.size() != prefixLength + kRandomLength || entry[0] != '.' ||
      entry.substr(1, name.size()) != name || entry[prefixLength - 1] != '.') {
    return false;
  }
  const std::string_view random = entry.substr(prefixLength);
  return std::all_of(random.begin(), random.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes the temporary file `entry` of `directory` when it is a leftover: a
// regular file of ours whose lock no live writer holds. The lock is taken on
// the file that was opened, and the name must still lead to that same file
// when it is removed (a writer that has just renamed it away, or a second
// sweeper that has just removed it, leaves the name pointing elsewhere or
// nowhere).
void RemoveIfLeftover(int directory, const char *entry) {
  const UniqueFd file(
      ::openat(directory, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (!file.Valid() || ::fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_uid != ::geteuid() || !TryLockExclusive(file.Get())) {
    return;
  }
  struct stat named {};
  if (::fstatat(directory, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(opened, named)) {
    static_cast<void>(::unlinkat(directory, entry, 0));
  }
}

struct DirCloser {
  void operator()(DIR *stream) const { static_cast<void>(::closedir(stream)); }
};

// Removes the temporary files for `name` that writers killed before their
// rename left in `directory`. Best effort: a directory that cannot be listed
// is left as it is, and the save goes on.
void SweepLeftovers(int directory, std::string_view name) {
  UniqueFd listing(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.Valid()) {
    return;
  }
  const std::unique_ptr<DIR, DirCloser> stream(::fdopendir(listing.Get()));
  if (!stream) {
    return;
  }
  static_cast<void>(listing.Release());  // the stream owns the descriptor now
  while (const dirent *entry = ::readdir(stream.get())) {
    if (IsTemporaryName(entry->d_name, name)) {
      RemoveIfLeftover(directory, entry->d_name);
    }
  }
}

// A temporary file that is closed and unlinked when it goes out of scope,
// unless Commit() renamed it into place first. Its lock is held from creation
// until after the rename, which tells a sweeping writer that it is alive.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;
  TemporaryFile(TemporaryFile &&) = delete;
  TemporaryFile &operator=(TemporaryFile &&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) {
      static_cast<void>(::unlink(path_.c_str()));
    }
    fd_.Reset();  // after the unlink: the lock guards the name until it is gone
  }

  // Creates ".<name>.XXXXXX" beside the target, exclusively (mkostemp opens
  // with O_CREAT | O_EXCL) and close-on-exec, and locks it. Between creation
  // and lock a sweeper may take the new file for a leftover and remove it; the
  // name then no longer leads to the locked file, and a fresh one is made.
  bool Create(const PathParts &target) {
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      std::string pattern = target.directory + "/." + target.name + ".XXXXXX";
      UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
      if (!fd.Valid()) {
        if (errno == EINTR) {
          continue;
        }
        return false;
      }
      const bool locked = TryLockExclusive(fd.Get());
      const bool named = NamesFile(pattern, fd.Get());
      if (locked && named) {
        fd_ = std::move(fd);
        path_ = std::move(pattern);
        return true;
      }
      if (named) {
        static_cast<void>(::unlink(pattern.c_str()));  // ours, and not lockable
      }
    }
    return false;
  }

  // Writes, sets the mode and syncs the file. The descriptor stays open, and
  // with it the lock, until after the rename; once fsync has succeeded the
  // data is on disk, so the later close has nothing left to report.
  bool Fill(std::string_view content, mode_t mode) {
    return WriteAll(fd_.Get(), content) == 0 && ::fchmod(fd_.Get(), mode) == 0 &&
           ::fsync(fd_.Get()) == 0;
  }

  // Renames the file over `target`; from then on it is no longer removed.
  bool Commit(const char *target) {
    if (::rename(path_.c_str(), target) != 0) {
      return false;
    }
    path_.clear();
    fd_.Reset();
    return true;
  }

 private:
  // True when `path` still leads to the file open at `fd`.
  static bool NamesFile(const std::string &path, int fd) {
    struct stat named {};
    struct stat opened {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 &&
           SameInode(named, opened);
  }

  UniqueFd fd_;
  std::string path_;
};

}  // namespace

int ReplaceFileAtomically(const char *path, std::string_view content) {
  const std::optional<PathParts> parts = SplitPath(path);
  if (!parts) {
    return -1;
  }
  const std::optional<mode_t> mode = TargetMode(path);
  if (!mode) {
    return -1;
  }
  // Opened before the rename so that nothing can fail between the rename and
  // the directory sync except the sync itself.
  const UniqueFd directory = OpenRetrying(parts->directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (!directory.Valid()) {
    return -1;
  }
  SweepLeftovers(directory.Get(), parts->name);
  TemporaryFile temporary;
  if (!temporary.Create(*parts) || !temporary.Fill(content, *mode) || !temporary.Commit(path)) {
    return -1;
  }
  // The new content is in place; a failed directory sync only weakens its
  // durability across a power loss and cannot be undone, so it is not reported
  // as a failure (which would claim the file is untouched).
  static_cast<void>(::fsync(directory.Get()));
  return 0;
}

}  // namespace tavo::platform
