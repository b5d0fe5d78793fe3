// A listening UNIX-domain stream socket at a path, for tests that need a
// socket file (a daemon's input or control socket) to exist.
#ifndef TAVO_TESTS_UNIX_SOCKET_H
#define TAVO_TESTS_UNIX_SOCKET_H

#include <string>

#include "unique_fd.h"

namespace tavo::testing {

// Binds and listens at `path`; fails the test (and returns an invalid owner)
// when it cannot. The socket file stays when the descriptor is closed.
UniqueFd ListenUnixSocket(const std::string &path);

}  // namespace tavo::testing

#endif  // TAVO_TESTS_UNIX_SOCKET_H
