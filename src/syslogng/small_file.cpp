// The bounded readers of small files, and the pid file's grammar.
#include "syslogng/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "unique_fd.h"

namespace tavo::syslogng {
namespace {

std::string ErrnoText(const std::string &path, int error) {
  return path + ": " + std::strerror(error);
}

// Reads at most `limit` bytes and one more, so that a file that grew past
// the limit after its fstat is told apart.
bool ReadBounded(int fd, std::size_t limit, std::string *content) {
  char buffer[512];
  // A read that starts at or below the limit may carry the content up to 512 bytes past it: with
  // limit 32, a 600-byte file gives 512 bytes in one full read and the loop ends. The caller only
  // needs to see that the size exceeds the limit.
  while (content->size() <= limit) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      return true;
    }
    content->append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

SmallFile ReadSmallFile(const std::string &path, std::size_t maxBytes) {
  SmallFile out;
  // O_NONBLOCK lets the open of a FIFO return without a writer, so that the S_ISREG test below can
  // refuse it. O_NOFOLLOW covers only the last component; links among the directories are
  // followed.
  const UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) {
    out.error = errno;
    out.problem = out.error == ELOOP ? path + " is a symbolic link" : ErrnoText(path, out.error);
    return out;
  }
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) {
    out.problem = ErrnoText(path, errno);
    return out;
  }
  if (!S_ISREG(status.st_mode)) {
    out.problem = path + " is not a regular file";
    return out;
  }
  // Turns away a file that is already too long before reading it; the size test after the read
  // catches one that grew since.
  if (static_cast<std::size_t>(status.st_size) > maxBytes) {
    out.problem = path + " is longer than " + std::to_string(maxBytes) + " bytes";
    return out;
  }
  if (!ReadBounded(fd.Get(), maxBytes, &out.content)) {
    out.problem = ErrnoText(path, errno);
    out.content.clear();
    return out;
  }
  if (out.content.size() > maxBytes) {
    out.problem = path + " is longer than " + std::to_string(maxBytes) + " bytes";
    out.content.clear();
    return out;
  }
  out.read = true;
  out.mtime = status.st_mtime;
  out.owner = status.st_uid;
  return out;
}

std::optional<pid_t> ParsePid(std::string_view text) {
  // Drops one line feed at most: "123\n" gives 123, while "123\n\n" keeps one and fails the digit
  // test.
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits too many for a long long come back as an error; 2147483648 parses but exceeds a 32-bit
  // pid_t; "0" is refused here too.
  if (error != std::errc() || end != text.data() + text.size() || value <= 0 ||
      value > std::numeric_limits<pid_t>::max()) {
    return std::nullopt;
  }
  return static_cast<pid_t>(value);
}

}  // namespace tavo::syslogng
