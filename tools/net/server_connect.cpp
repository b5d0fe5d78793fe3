// A TCP connection with a bounded wait.
#include "server_connect.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>

#include <cerrno>
#include <utility>

namespace tavo::net {
namespace {

// Waits for the non-blocking connect on `fd` to finish within `bound`;
// returns 0 or an errno value (ETIMEDOUT when no answer came in time).
int FinishConnect(int fd, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  pollfd entry{fd, POLLOUT, 0};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready > 0) {
      break;
    }
    if (ready == 0) {
      return ETIMEDOUT;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    return errno;
  }
  return error;
}

// Back to blocking mode, with the bound on every later send and receive (the
// TLS handshake).
int MakeBlocking(int fd, std::chrono::milliseconds bound) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return errno;
  }
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(bound.count() / 1000);
  timeout.tv_usec = static_cast<suseconds_t>((bound.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
    return errno;
  }
  return 0;
}

ConnectResult Failure(int error) {
  ConnectResult result;
  result.error = error;
  if (error == ECONNREFUSED) {
    result.outcome = ConnectOutcome::kRefused;
  } else if (error == ETIMEDOUT) {
    result.outcome = ConnectOutcome::kTimedOut;
  } else {
    result.outcome = ConnectOutcome::kFailed;
  }
  return result;
}

}  // namespace

ConnectResult ConnectWithin(const ResolvedAddress &address, std::chrono::milliseconds bound) {
  UniqueFd fd(
      ::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd.Valid()) {
    return Failure(errno);
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  const auto *target = reinterpret_cast<const sockaddr *>(&address.address);
  int error = 0;
  if (::connect(fd.Get(), target, address.length) != 0) {
    error = errno == EINPROGRESS || errno == EINTR ? FinishConnect(fd.Get(), bound) : errno;
  }
  if (error == 0) {
    error = MakeBlocking(fd.Get(), bound);
  }
  if (error != 0) {
    return Failure(error);
  }
  ConnectResult result;
  result.outcome = ConnectOutcome::kConnected;
  result.socket = std::move(fd);
  return result;
}

}  // namespace tavo::net
