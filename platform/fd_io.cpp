/*
 * Retry loops around open, read and write; ReadWholeFile chains OpenRetrying and ReadAll and hands
 * the text over only once both have succeeded.
 */
#include "fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <utility>

namespace tavo::platform {

UniqueFd OpenRetrying(const char *path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

int ReadAll(int fd, std::string *out) {
  std::array<char, 16384> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got == 0) {
      return 0;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      // Chunks appended before the error stay in `*out`, so a caller can be left with part of the
      // data.
      return -errno;
    }
    out->append(chunk.data(), static_cast<size_t>(got));
  }
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -errno;
    }
    if (put == 0) {
      // A regular file never accepts nothing for a non-empty write; treat it as
      // an error rather than spinning.
      return -EIO;
    }
    // After a short write, say 4096 of 10000 bytes, the view shrinks to the remaining 5904 and the
    // loop continues there.
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return 0;
}

int ReadWholeFile(const char *path, std::string *out) {
  const UniqueFd fd = OpenRetrying(path, O_RDONLY);
  if (!fd.Valid()) {
    return -errno;
  }
  // Collected locally so that a read failing midway leaves `*out` unchanged.
  std::string content;
  const int result = ReadAll(fd.Get(), &content);
  if (result != 0) {
    return result;
  }
  *out = std::move(content);
  return 0;
}

}  // namespace tavo::platform
