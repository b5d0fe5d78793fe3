#include "support/private_mounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>

namespace tavo::testing {

PrivateMounts MakePrivateMounts(int moreNamespaces) {
  if (::unshare(CLONE_NEWNS | moreNamespaces) != 0) {
    return PrivateMounts::kNoNamespace;
  }
  // The kernel ignores the source and type; valgrind wants them readable.
  if (::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
    // Only the root of a mount can change its propagation: in a chroot, / is
    // a directory inside one.
    return errno == EINVAL ? PrivateMounts::kRootNotAMountPoint : PrivateMounts::kNoNamespace;
  }
  return PrivateMounts::kMade;
}

std::string PrivateMountsSkipReason(PrivateMounts outcome) {
  switch (outcome) {
    case PrivateMounts::kRootNotAMountPoint:
      return "/ is not a mount point here (a chroot?): the test's mounts cannot be made "
             "private, and they would show outside it";
    case PrivateMounts::kNoNamespace:
      return "no mount namespace of its own here";
    case PrivateMounts::kMade:
      break;
  }
  return "";
}

}  // namespace tavo::testing
