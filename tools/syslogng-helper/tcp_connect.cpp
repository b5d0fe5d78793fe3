#include "tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

namespace tavo::helper {
namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoFree {
  void operator()(addrinfo *info) const { freeaddrinfo(info); }
};

// Waits for a non-blocking connect on `fd` to finish by `deadline`.
bool FinishConnect(int fd, Clock::time_point deadline) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return false;
    }
    pollfd watched{fd, POLLOUT, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left));
    if (ready > 0) {
      int error = 0;
      socklen_t length = sizeof error;
      return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (ready == 0 || errno != EINTR) {
      return false;
    }
  }
}

UniqueFd ConnectOne(const addrinfo &address, Clock::time_point deadline) {
  UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                       address.ai_protocol));
  if (!fd.Valid()) {
    return fd;
  }
  if (::connect(fd.Get(), address.ai_addr, address.ai_addrlen) != 0 &&
      (errno != EINPROGRESS || !FinishConnect(fd.Get(), deadline))) {
    return {};
  }
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return {};
  }
  return fd;
}

}  // namespace

UniqueFd ConnectTcp(const std::string &server, int port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *found = nullptr;
  if (::getaddrinfo(server.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return {};
  }
  const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);
  for (const addrinfo *address = found; address != nullptr; address = address->ai_next) {
    if (Clock::now() >= deadline) {
      break;
    }
    UniqueFd fd = ConnectOne(*address, deadline);
    if (fd.Valid()) {
      return fd;
    }
  }
  return {};
}

}  // namespace tavo::helper
