// Whether a path names a socket: the probe of the control socket, before the
// driver's first write and before each statistics query.
#include <sys/stat.h>

#include <string>

#include "connection/connection_test.h"

namespace tavo {

bool IsSocketAt(const std::string &path, struct stat *status) {
  // lstat: a link is not the socket, whatever it points to.
  return lstat(path.c_str(), status) == 0 && S_ISSOCK(status->st_mode);
}

}  // namespace tavo
