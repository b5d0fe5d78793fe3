// The connection test against its floor: what a test cannot go below with
// the daemon it runs. The floor starts its own syslog-ng directly with the
// configuration the test script writes (the helper's test-config, with the
// daemon's own account into a file, and the daemon verbose, as the script
// runs it), makes the library's fixed pause, writes one message into the
// daemon's input socket, queries its statistics once with the library's own
// check and reads the account once (for a port nobody listens on the account
// tells the refusal at the first look, as the test sees it), and ends the
// daemon with SIGKILL. The whole test is SendTestLogMsg through the private
// root's test script. The two run interleaved, a pair at a time, for a
// loopback TCP receiver and for a closed loopback port; the figures are the
// medians and their ratio. Nothing is asserted.
//
// With --idle N the cases run again with N idle processes (sleep) on the
// machine, which the test's own work must not grow with.
//
// Usage: connection_floor_bench [--pairs N] [--idle N]   (default 12 pairs, no idle run)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "connection/connection_test.h"
#include "env/system_env.h"
#include "loopback_receiver.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "tavosyslogclient.h"
#include "unique_fd.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSupport = TAVO_TEST_SUPPORT_DIR;
const std::string kHelper = TAVO_SYSLOGNG_HELPER;
const std::string kSyslogNg = TAVO_SYSLOG_NG;

// The library's pause after the start.
constexpr useconds_t kPauseMicroseconds = 500000;

double MillisecondsSince(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// Runs `argv` with stdout into `output` (when not empty) and waits; its exit
// status, -1 when it could not run.
int Spawn(const std::vector<std::string> &argv, const std::string &output) {
  return tavo::testing::RunCommandWithOutput(argv, output);
}

// The seven variables of the test script, for the helper to read.
void SetTestVariables(int port) {
  setenv("SYSLOGNG_CLIENT_IP", "127.0.0.1", 1);
  setenv("SYSLOGNG_CLIENT_PORT", std::to_string(port).c_str(), 1);
  setenv("SYSLOGNG_CLIENT_TRANS_MODE", "tcp", 1);
  setenv("SYSLOGNG_CLIENT_SSL", "0", 1);
  setenv("SYSLOGNG_CLIENT_CA_FILE_PATH", "", 1);
  setenv("SYSLOGNG_CLIENT_FORMAT", "bsd", 1);
  setenv("SYSLOGNG_CLIENT_IPTYPE", "4", 1);
}

void UnsetTestVariables() {
  for (const char *name :
       {"SYSLOGNG_CLIENT_IP", "SYSLOGNG_CLIENT_PORT", "SYSLOGNG_CLIENT_TRANS_MODE",
        "SYSLOGNG_CLIENT_SSL", "SYSLOGNG_CLIENT_CA_FILE_PATH", "SYSLOGNG_CLIENT_FORMAT",
        "SYSLOGNG_CLIENT_IPTYPE"}) {
    unsetenv(name);
  }
}

// The floor's daemon: its own directory, the test script's configuration for
// the port.
class FloorDaemon {
 public:
  explicit FloorDaemon(int port) {
    paths_.inputSocket = dir_.File("input");
    paths_.controlSocket = dir_.File("control");
    paths_.pidFile = dir_.File("pid");
    paths_.internalLog = dir_.File("internal.log");
    SetTestVariables(port);
    configured_ = Spawn({kHelper, "test-config", "--input-socket", paths_.inputSocket,
                         "--internal-log", paths_.internalLog},
                        dir_.File("syslog-ng.conf")) == 0;
    UnsetTestVariables();
  }

  [[nodiscard]] bool Configured() const { return configured_; }

  // One floor run: start, pause, one write, one stats query and one read of
  // the account, SIGKILL. The milliseconds it took, or a negative value when
  // a step failed.
  double Run() {
    const Clock::time_point begin = Clock::now();
    if (Spawn({kSyslogNg, "--process-mode=background", "--verbose",
               "--cfgfile=" + dir_.File("syslog-ng.conf"), "--control=" + paths_.controlSocket,
               "--pidfile=" + dir_.File("pid"), "--persist-file=" + dir_.File("persist")},
              dir_.File("syslog-ng.log")) != 0) {
      return -1;
    }
    usleep(kPauseMicroseconds);
    if (tavo::TestLogMsgWrite(env_, paths_, 0) == 0) {
      static_cast<void>(tavo::TestLogStatsCheck(paths_));
      static_cast<void>(tavo::ReadSessionAccount(paths_.internalLog));
    }
    const bool killed = Kill();
    const double elapsed = MillisecondsSince(begin);
    unlink(paths_.inputSocket.c_str());
    unlink(paths_.controlSocket.c_str());
    unlink(paths_.internalLog.c_str());
    return killed ? elapsed : -1;
  }

 private:
  // SIGKILL to the daemon of the pid file, and the wait for its end on a
  // process descriptor.
  bool Kill() {
    std::ifstream file(dir_.File("pid"));
    pid_t pid = 0;
    if (!(file >> pid) || pid <= 0) {
      return false;
    }
    const tavo::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process.Valid() || ::kill(pid, SIGKILL) != 0) {
      return false;
    }
    pollfd watched{process.Get(), POLLIN, 0};
    return ::poll(&watched, 1, 5000) == 1;
  }

  tavo::testing::TempDir dir_;
  tavo::SystemEnv env_;
  tavo::TestPaths paths_;
  bool configured_ = false;
};

// Idle processes (sleep) for the length of a run, killed and reaped after.
class IdleProcesses {
 public:
  explicit IdleProcesses(int count) {
    for (int i = 0; i < count; ++i) {
      char sleep[] = "sleep";
      char seconds[] = "3600";
      char *argv[] = {sleep, seconds, nullptr};
      pid_t pid = -1;
      if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0) {
        pids_.push_back(pid);
      }
    }
  }
  ~IdleProcesses() {
    for (const pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
    }
    for (const pid_t pid : pids_) {
      waitpid(pid, nullptr, 0);
    }
  }
  IdleProcesses(const IdleProcesses &) = delete;
  IdleProcesses &operator=(const IdleProcesses &) = delete;
  IdleProcesses(IdleProcesses &&) = delete;
  IdleProcesses &operator=(IdleProcesses &&) = delete;

  [[nodiscard]] int Count() const { return static_cast<int>(pids_.size()); }

 private:
  std::vector<pid_t> pids_;
};

double Median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Figures {
  std::vector<double> floor;
  std::vector<double> test;
  int passed = 0;
};

// `pairs` interleaved pairs, the order within a pair alternating so that
// neither side always runs on a machine just warmed by the other.
Figures RunPairs(int port, int pairs) {
  Figures figures;
  FloorDaemon floor(port);
  if (!floor.Configured()) {
    std::fprintf(stderr, "connection_floor_bench: the helper wrote no configuration\n");
    return figures;
  }
  TavoSyslogSetting record;
  record.ServerSet("127.0.0.1");
  record.PortSet(port);
  for (int pair = 0; pair < pairs; ++pair) {
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (pair % 2 == 0)) {
        const double elapsed = floor.Run();
        if (elapsed >= 0) {
          figures.floor.push_back(elapsed);
        }
      } else {
        const Clock::time_point begin = Clock::now();
        const int result = record.SendTestLogMsg();
        figures.test.push_back(MillisecondsSince(begin));
        figures.passed += result == 0 ? 1 : 0;
      }
    }
  }
  return figures;
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one;
  std::string five;
  std::string fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void PrintRow(const char *name, int idle, const Figures &figures) {
  const double floor = Median(figures.floor);
  const double test = Median(figures.test);
  std::printf("%-16s %5d %6zu %10.1f %10.1f %7.3f %7d\n", name, idle, figures.test.size(), floor,
              test, floor > 0 ? test / floor : 0.0, figures.passed);
}

bool ParseCount(const char *text, int low, int *value) {
  char *end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > 100000) {
    return false;
  }
  *value = static_cast<int>(parsed);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  int pairs = 12;
  int idle = 0;
  // Options come in pairs: --pairs N, --idle N.
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    const bool known = option == "--pairs" || option == "--idle";
    if (!known || i + 1 >= argc ||
        !ParseCount(argv[i + 1], option == "--pairs" ? 1 : 0,
                    option == "--pairs" ? &pairs : &idle)) {
      std::fprintf(stderr, "usage: connection_floor_bench [--pairs N] [--idle N]\n");
      return 2;
    }
  }
  const tavo::bench::LoopbackReceiver receiver(kSupport);
  if (!receiver.Started()) {
    std::fprintf(stderr, "connection_floor_bench: the receiver did not start\n");
    return 1;
  }
  const int reachable = receiver.Port();
  const int unreachable = tavo::bench::LoopbackReceiver::ClosedPort();

  std::printf(
      "SendTestLogMsg against its floor on loopback TCP (BSD), %d interleaved pairs a "
      "case; load average %s\n",
      pairs, LoadAverage().c_str());
  std::printf("%-16s %5s %6s %10s %10s %7s %7s\n", "case", "idle", "pairs", "floor ms", "test ms",
              "ratio", "passed");
  const struct {
    const char *name;
    int port;
  } cases[] = {{"tcp reachable", reachable}, {"tcp unreachable", unreachable}};
  std::vector<int> extras = {0};
  if (idle > 0) {
    extras.push_back(idle);
  }
  for (const int extra : extras) {
    const IdleProcesses idlers(extra);
    for (const auto &each : cases) {
      PrintRow(each.name, idlers.Count(), RunPairs(each.port, pairs));
    }
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}
