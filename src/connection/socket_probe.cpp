// Whether a path names a socket: the probe of the control socket, before the
// driver's first write and before each statistics run.
#include <sys/stat.h>

#include <string>

#include "connection/connection_test.h"

namespace tavo {

bool IsSocketAt(const std::string &path, struct stat *status) {
  return stat(path.c_str(), status) == 0 && (status->st_mode & S_IFMT) == S_IFSOCK;
}

}  // namespace tavo
