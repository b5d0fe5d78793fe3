// A move-only owner of one file descriptor: the descriptor is closed when the
// owner goes away, so no early return can leak it.
#ifndef TAVO_UNIQUE_FD_H
#define TAVO_UNIQUE_FD_H

#include <unistd.h>

namespace tavo {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { Reset(); }

  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;

  UniqueFd(UniqueFd &&other) noexcept : fd_(other.Release()) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }

  [[nodiscard]] int Get() const noexcept { return fd_; }
  [[nodiscard]] bool Valid() const noexcept { return fd_ >= 0; }

  // Gives up ownership without closing.
  [[nodiscard]] int Release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes the owned descriptor, if any, and takes `fd` instead. A close
  // error is not reportable here; use Close() where it matters.
  void Reset(int fd = -1) noexcept {
    if (fd_ >= 0) {
      static_cast<void>(::close(fd_));
    }
    fd_ = fd;
  }

  // Closes the owned descriptor and reports close(2)'s result. Not retried on
  // EINTR: Linux has released the descriptor by then.
  int Close() noexcept {
    if (fd_ < 0) {
      return 0;
    }
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_ = -1;
};

}  // namespace tavo

#endif  // TAVO_UNIQUE_FD_H
