// Whole-descriptor reads and writes with EINTR and short transfers handled.
// Failures come back as -errno so callers can tell, e.g., a missing file apart.
#ifndef TAVO_PLATFORM_FD_IO_H
#define TAVO_PLATFORM_FD_IO_H

#include <sys/types.h>

#include <string>
#include <string_view>

#include "unique_fd.h"

namespace tavo::platform {

// open(2) retried on EINTR; O_CLOEXEC is always added. On failure the result
// is not Valid() and errno tells why.
UniqueFd OpenRetrying(const char *path, int flags, mode_t mode = 0);

// Appends everything readable from `fd` up to end of file to `*out`.
// Returns 0 or -errno.
int ReadAll(int fd, std::string *out);

// Writes all of `bytes`, continuing after short writes. Returns 0 or -errno.
int WriteAll(int fd, std::string_view bytes);

// Replaces `*out` with the whole content of the file at `path`.
// Returns 0 or -errno (-ENOENT when the file does not exist).
int ReadWholeFile(const char *path, std::string *out);

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_FD_IO_H
