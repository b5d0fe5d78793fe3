// The fault tests' descriptor accounting on a machine whose logger listens at
// /dev/log, as most do: a child with a mount namespace and a /dev of its own
// binds a socket there. A message of the code under test and a capture that
// ends the log's connection leave nothing to account for; a descriptor left
// open fails the count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "connection/connection_test.h"
#include "fault/fault_support.h"
#include "support/log_capture.h"
#include "support/private_mounts.h"

namespace tavo::testing {
namespace {

constexpr char kLogSocket[] = "/dev/log";

// Gives this process a /dev of its own, a tmpfs in a mount namespace of its
// own, with a datagram socket bound at /dev/log (left open, as a logger keeps
// it). Anything but kMade when that cannot be done.
PrivateMounts ListenAtDevLog() {
  const PrivateMounts mounts = MakePrivateMounts();
  if (mounts != PrivateMounts::kMade) {
    return mounts;
  }
  if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0) {
    return PrivateMounts::kNoNamespace;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, kLogSocket, sizeof kLogSocket);
  const int logger = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  if (logger < 0 ||
      ::bind(logger, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    return PrivateMounts::kNoNamespace;
  }
  return PrivateMounts::kMade;
}

// The code under test logs an error: the statistics check finds no control
// socket.
void LogAnError() {
  TestPaths paths;
  paths.controlSocket = "/nonexistent/syslog-ng.ctl";
  static_cast<void>(TestLogStatsCheck(paths));
}

TEST(DescriptorAccounting, CountsWhatATestLeavesAndNotTheLogConnection) {
  struct Case {
    const char *name;
    std::function<void()> before;  // before the first count
    std::function<void()> during;  // between the two counts
    bool left;                     // a descriptor counts as left behind
  };
  const Case cases[] = {
      {"the code under test logs", [] {}, LogAnError, false},
      {"a capture ends the connection an earlier message opened", LogAnError,
       [] {
         LogCapture log;
         static_cast<void>(log.Lines());
       },
       false},
      {"a pipe left open", [] {},
       [] {
         int ends[2];
         [[maybe_unused]] const int made = ::pipe2(ends, O_CLOEXEC);
       },
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // 0 nothing left, 1 a descriptor left, else 2 + why there is no logger.
    const int outcome = RunInChild([&] {
      const PrivateMounts mounts = ListenAtDevLog();
      if (mounts != PrivateMounts::kMade) {
        return 2 + static_cast<int>(mounts);
      }
      c.before();
      const std::map<int, std::string> before = AccountedDescriptors();
      c.during();
      return NoDescriptorLeft(before) ? 0 : 1;
    });
    if (outcome >= 2) {
      GTEST_SKIP() << PrivateMountsSkipReason(static_cast<PrivateMounts>(outcome - 2));
    }
    EXPECT_EQ(outcome, c.left ? 1 : 0);
  }
}

}  // namespace
}  // namespace tavo::testing
