// A mount namespace of the calling process's own whose mounts show nowhere
// else, for tests that mount a file of their own over a system one
// (/etc/hosts, /etc/resolv.conf, /dev). Call it in a child process: the
// namespace is the process's for the rest of its life.
#ifndef TAVO_TESTS_PRIVATE_MOUNTS_H
#define TAVO_TESTS_PRIVATE_MOUNTS_H

#include <string>

namespace tavo::testing {

enum class PrivateMounts {
  kMade,
  kNoNamespace,         // no mount namespace could be made (no root, or not here)
  kRootNotAMountPoint,  // a chroot: / cannot be made private
};

// Unshares the mount namespace, with the namespaces of `moreNamespaces`
// (CLONE_NEW* flags) too, and makes every mount in it private.
PrivateMounts MakePrivateMounts(int moreNamespaces = 0);

// Why a test that needs private mounts is skipped after `outcome`.
std::string PrivateMountsSkipReason(PrivateMounts outcome);

}  // namespace tavo::testing

#endif  // TAVO_TESTS_PRIVATE_MOUNTS_H
