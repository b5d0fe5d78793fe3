/*
 * Turns a path into a listening stream socket: length check, copy, bind, listen, then the owning
 * descriptor goes to the caller.
 */
#include "support/unix_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace tavo::testing {

UniqueFd ListenUnixSocket(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `>=` keeps room for the NUL: with Linux's 108-byte sun_path, 107 bytes fit and 108 are
  // refused.
  if (path.size() >= sizeof address.sun_path) {
    ADD_FAILURE() << "socket path too long: " << path;
    return UniqueFd();
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  if (!socket.Valid() ||
      ::bind(socket.Get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(socket.Get(), 16) != 0) {
    ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
    return UniqueFd();
  }
  return socket;
}

}  // namespace tavo::testing
