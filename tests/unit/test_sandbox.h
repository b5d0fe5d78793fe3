// The paths of one connection test, in a temporary directory of the test's
// own: nothing exists there until the test makes it.
#ifndef TAVO_TESTS_UNIT_TEST_SANDBOX_H
#define TAVO_TESTS_UNIT_TEST_SANDBOX_H

#include <unistd.h>

#include <string>

#include "connection/connection_test.h"
#include "support/temp_dir.h"

namespace tavo::testing {

constexpr char kScript[] = "/opt/test/syslog_test.sh";

struct TestSandbox {
  TempDir dir;
  TestPaths paths{kScript,         dir.File("input"), dir.File("control"),
                  dir.File("pid"), dir.File("lock"),  dir.File("internal.log")};

  // A pid file naming this process, which serves the control socket in
  // these tests.
  void WritePidFile() const { WriteFile(paths.pidFile, std::to_string(::getpid()) + "\n"); }
};

// The daemon's statistics: the message routed to the destination, and sent
// or not.
inline const std::string kSent =
    "destination;d_tavo_internet;;a;processed;1\n"
    "dst.network;d_tavo_internet#0;tcp,192.0.2.1:514;a;written;1\n";
inline const std::string kQueued =
    "destination;d_tavo_internet;;a;processed;1\n"
    "dst.network;d_tavo_internet#0;tcp,192.0.2.1:514;a;written;0\n"
    "dst.network;d_tavo_internet#0;tcp,192.0.2.1:514;a;queued;1\n";

}  // namespace tavo::testing

#endif  // TAVO_TESTS_UNIT_TEST_SANDBOX_H
