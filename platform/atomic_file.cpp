#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// A temporary file that is closed and unlinked when it goes out of scope,
// unless Commit() renamed it into place first.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;
  TemporaryFile(TemporaryFile &&) = delete;
  TemporaryFile &operator=(TemporaryFile &&) = delete;
  ~TemporaryFile() {
    fd_.Reset();
    if (!path_.empty()) {
      static_cast<void>(::unlink(path_.c_str()));
    }
  }

  // Creates ".<name>.XXXXXX" beside the target, exclusively (mkostemp opens
  // with O_CREAT | O_EXCL) and close-on-exec.
  bool Create(const PathParts &target) {
    const std::string base = target.directory + "/." + target.name + ".XXXXXX";
    std::string pattern;
    int fd = -1;
    do {
      pattern = base;  // mkostemp rewrites the Xs, so every try starts afresh
      fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      return false;
    }
    fd_.Reset(fd);
    path_ = std::move(pattern);
    return true;
  }

  // Writes, sets the mode, syncs and closes the file.
  bool Fill(std::string_view content, mode_t mode) {
    return WriteAll(fd_.Get(), content) == 0 && ::fchmod(fd_.Get(), mode) == 0 &&
           ::fsync(fd_.Get()) == 0 && fd_.Close() == 0;
  }

  // Renames the file over `target`; from then on it is no longer removed.
  bool Commit(const char *target) {
    if (::rename(path_.c_str(), target) != 0) {
      return false;
    }
    path_.clear();
    return true;
  }

 private:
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
