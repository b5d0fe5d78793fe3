// The tests' syslog-ng receiver (tests/support/receiver.sh) on loopback TCP,
// for the benchmarks of the connection test; stopped when this goes.
#ifndef TAVO_BENCH_LOOPBACK_RECEIVER_H
#define TAVO_BENCH_LOOPBACK_RECEIVER_H

#include <string>
#include <utility>

#include "support/free_port.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace tavo::bench {

class LoopbackReceiver {
 public:
  // Starts the receiver from `support` (tests/support) on a free port of
  // 127.0.0.1.
  explicit LoopbackReceiver(std::string support)
      : support_(std::move(support)),
        port_(tavo::testing::FreePort("127.0.0.1", false)),
        started_(port_ > 0 &&
                 tavo::testing::RunCommand({support_ + "/receiver.sh", "start", dir_.Path(),
                                            "--port", std::to_string(port_)}) == 0) {}
  ~LoopbackReceiver() {
    if (started_) {
      tavo::testing::RunCommand({support_ + "/receiver.sh", "stop", dir_.Path()});
    }
  }
  LoopbackReceiver(const LoopbackReceiver &) = delete;
  LoopbackReceiver &operator=(const LoopbackReceiver &) = delete;
  LoopbackReceiver(LoopbackReceiver &&) = delete;
  LoopbackReceiver &operator=(LoopbackReceiver &&) = delete;

  [[nodiscard]] bool Started() const { return started_; }
  [[nodiscard]] int Port() const { return port_; }
  // A loopback port nobody listens on: taken while the receiver holds its
  // own, so the two cannot be the same.
  [[nodiscard]] static int ClosedPort() { return tavo::testing::FreePort("127.0.0.1", false); }

 private:
  std::string support_;
  int port_;
  tavo::testing::TempDir dir_;
  bool started_;
};

}  // namespace tavo::bench

#endif  // TAVO_BENCH_LOOPBACK_RECEIVER_H
