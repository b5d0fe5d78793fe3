// Name resolution against a name server that never answers: in a mount and
// network namespace of the test's own, /etc/resolv.conf names a loopback
// socket that takes the queries and answers none, with a resolver timeout of
// 30 s. The lookup must end at its deadline, with no resolving child left.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "server_connect.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"
#include "unique_fd.h"

namespace tavo::net {
namespace {

// The child's exit statuses.
enum SilentCase {
  kTimedOutInTime = 0,
  kNoNamespace = 10,  // the test cannot make its namespaces: skipped
  kSetupFailed = 11,
  kNotTimedOut = 12,
  kTooLate = 13,
  kChildLeft = 14,
  kRootNotAMountPoint = 15,  // a chroot: no private mounts can be made; skipped
};

bool LoopbackUp() {
  const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (!fd.Valid() || ::ioctl(fd.Get(), SIOCGIFFLAGS, &request) != 0) {
    return false;
  }
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  return ::ioctl(fd.Get(), SIOCSIFFLAGS, &request) == 0;
}

// A UDP socket on 127.0.0.1:53 that reads nothing and answers nothing.
UniqueFd SilentNameServer() {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  if (!fd.Valid() || ::bind(fd.Get(), reinterpret_cast<sockaddr *>(&address), sizeof address)) {
    return UniqueFd();
  }
  return fd;
}

int SilentLookup(const std::string &resolvConf) {
  const testing::PrivateMounts mounts = testing::MakePrivateMounts(CLONE_NEWNET);
  if (mounts != testing::PrivateMounts::kMade) {
    return mounts == testing::PrivateMounts::kRootNotAMountPoint ? kRootNotAMountPoint
                                                                 : kNoNamespace;
  }
  // The kernel ignores the type of a bind mount; valgrind wants it readable.
  if (::mount(resolvConf.c_str(), "/etc/resolv.conf", "none", MS_BIND, nullptr) != 0 ||
      !LoopbackUp()) {
    return kSetupFailed;
  }
  const UniqueFd server = SilentNameServer();
  if (!server.Valid()) {
    return kSetupFailed;
  }
  std::vector<ResolvedAddress> addresses;
  const auto started = std::chrono::steady_clock::now();
  const ResolveResult result = ResolveServer("silent.example", 514, false,
                                             started + std::chrono::milliseconds(300), &addresses);
  const auto took = std::chrono::steady_clock::now() - started;
  if (result.outcome != ResolveOutcome::kTimedOut || !addresses.empty()) {
    return kNotTimedOut;
  }
  if (took > std::chrono::seconds(5)) {
    return kTooLate;
  }
  // The resolving child was killed and reaped: this process has none.
  if (::waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) {
    return kChildLeft;
  }
  return kTimedOutInTime;
}

TEST(ResolveServerTest, ASilentNameServerCostsNoMoreThanTheDeadline) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root for its mount and network namespaces";
  }
  testing::TempDir dir;
  const std::string resolvConf = dir.File("resolv.conf");
  testing::WriteFile(resolvConf, "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::_exit(SilentLookup(resolvConf));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) {
    GTEST_SKIP() << "no mount and network namespace could be made";
  }
  if (WEXITSTATUS(status) == kRootNotAMountPoint) {
    GTEST_SKIP() << testing::PrivateMountsSkipReason(testing::PrivateMounts::kRootNotAMountPoint);
  }
  EXPECT_EQ(WEXITSTATUS(status), kTimedOutInTime)
      << "11 setup failed, 12 not timed out, 13 took over 5 s, 14 a resolving child was left";
}

}  // namespace
}  // namespace tavo::net
