// Another user against the connection test: whatever that user puts where it
// can (at the control socket's old path in the world-writable temporary
// directory: a directory, a file, a FIFO, a link, a socket that forges
// counters, a link swung between the daemon's own input socket and the
// forger during the tests) forges no pass and blocks no test; a stopped
// daemon and a stopped test holding the lock end the tests they hold in
// bounded time, saying why; a host name of 240 bytes passes.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection_test.h"
#include "env/system_env.h"
#include "fault/fault_support.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"
#include "unique_fd.h"

namespace tavo::testing {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// The bound the issue sets on a whole test, whatever the daemon or the
// server does; checked as a generous upper bound of what the tests take.
constexpr double kTestBoundSeconds = 15.0;
const std::string kOldControlSocket = TAVO_FAULT_OLD_CONTROL_SOCKET;
const std::string kPlanter = TAVO_FAULT_PLANTER;

using Clock = std::chrono::steady_clock;

bool Contains(const std::vector<std::string> &lines, const std::string &text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string &line) { return line.find(text) != std::string::npos; });
}

bool BecomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

// The planter (planter.cpp) as the other user, until the object goes away.
class Planter {
 public:
  explicit Planter(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kPlanter);
    // Opened as root and run through the descriptor's /proc link, which
    // needs no search of the directories above the program: the other user
    // may not be able to reach the build tree (a clone in root's home).
    // (valgrind runs a plain exec of a path, not fexecve.)
    const UniqueFd program(::open(kPlanter.c_str(), O_RDONLY | O_CLOEXEC));
    const std::string programLink = "/proc/self/fd/" + std::to_string(program.Get());
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char *> argv;
      for (std::string &argument : arguments) {
        argv.push_back(argument.data());
      }
      argv.push_back(nullptr);
      if (program.Valid() && BecomeNobody()) {
        ::execv(programLink.c_str(), argv.data());
      }
      std::_Exit(127);
    }
  }
  ~Planter() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Planter(const Planter &) = delete;
  Planter &operator=(const Planter &) = delete;
  Planter(Planter &&) = delete;
  Planter &operator=(Planter &&) = delete;

  [[nodiscard]] bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// The lines in `file`, 0 when it is missing.
int LinesIn(const std::string &file) {
  const std::string text = PathExists(file) ? ReadFile(file) : "";
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class ControlAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    // The private root's temporary directory is what /tmp is on the device:
    // sticky and writable by everyone.
    tmp_ = std::filesystem::path(kOldControlSocket).parent_path().string();
    std::filesystem::create_directories(tmp_);
    ASSERT_EQ(::chmod(tmp_.c_str(), 01777), 0);
    std::error_code ignored;
    std::filesystem::remove_all(kOldControlSocket, ignored);
    descriptors_ = AccountedDescriptors();
  }

  void TearDown() override {
    receiver_.Stop();
    EXPECT_TRUE(DaemonsWithControl(paths_.controlSocket).empty()) << "a test daemon still runs";
    EXPECT_FALSE(PathExists(paths_.controlSocket)) << "control socket left";
    EXPECT_FALSE(PathExists(paths_.inputSocket)) << "input socket left";
    EXPECT_TRUE(ChildrenOf(::getpid()).empty()) << "a child process is left";
    EXPECT_TRUE(NoDescriptorLeft(descriptors_));
    std::error_code ignored;
    std::filesystem::remove_all(kOldControlSocket, ignored);
  }

  // A TCP/BSD test against `port` of `server`; its seconds in `*seconds`.
  int TimedTest(int port, double *seconds, const std::string &server = "127.0.0.1") {
    const Clock::time_point begin = Clock::now();
    const int result = RunConnectionTest(env_, paths_, {server, port, 0, 0, "", 0});
    *seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return result;
  }

  std::string tmp_;
  SystemEnv env_;
  TestPaths paths_ = SystemTestPaths();
  Receiver receiver_;
  std::map<int, std::string> descriptors_;
};

TEST_F(ControlAttack, NothingAnotherUserPlantsPassesOrBlocksATest) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "acting as another user needs root";
  }
  enum Plant { kNothing, kDirectory, kFile, kFifo, kLinkToInput, kForger, kSwing, kRace };
  struct Case {
    const char *name;
    Plant plant;
    int deadPortTests;
  };
  const Case cases[] = {
      {"nothing planted", kNothing, 2},
      {"a directory at the old path", kDirectory, 3},
      {"a file at the old path", kFile, 3},
      {"a FIFO at the old path", kFifo, 3},
      {"a link from the old path to the daemon's input socket", kLinkToInput, 3},
      {"a forger's socket at the old path", kForger, 3},
      {"a link swung between the input socket, a forger's socket and nothing", kSwing, 13},
      {"a link planted as each daemon starts, then swung", kRace, 13},
  };
  ASSERT_TRUE(receiver_.Start(Transport::kTcp));
  const int deadPort = FreePort("127.0.0.1", false);
  const std::string contacts = tmp_ + "/forger-contacts";
  const std::string forged = tmp_ + "/forger.ctl";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove(contacts, ignored);
    const int planted = RunInChild([&] {
      if (!BecomeNobody()) {
        return 1;
      }
      switch (c.plant) {
        case kDirectory:
          return ::mkdir(kOldControlSocket.c_str(), 0777) == 0 ? 0 : 1;
        case kFile:
          return ::close(::open(kOldControlSocket.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666)) == 0
                     ? 0
                     : 1;
        case kFifo:
          return ::mkfifo(kOldControlSocket.c_str(), 0666) == 0 ? 0 : 1;
        case kLinkToInput:
          return ::symlink(paths_.inputSocket.c_str(), kOldControlSocket.c_str()) == 0 ? 0 : 1;
        default:
          return 0;
      }
    });
    ASSERT_EQ(planted, 0) << "the other user could not plant";
    std::vector<std::string> arguments;
    if (c.plant == kForger) {
      arguments = {"forge", kOldControlSocket, contacts};
    } else if (c.plant == kSwing) {
      arguments = {"swing", kOldControlSocket, paths_.inputSocket, forged, contacts};
    } else if (c.plant == kRace) {
      arguments = {"race", kOldControlSocket, paths_.inputSocket,
                   forged, contacts,          "--pidfile=" + paths_.pidFile};
    }
    std::unique_ptr<Planter> planter;
    if (!arguments.empty()) {
      planter = std::make_unique<Planter>(arguments);
      ASSERT_TRUE(
          WaitUntil([&] { return PathExists(forged) || PathExists(kOldControlSocket); }, 10));
    }

    int passes = 0;
    double longest = 0;
    for (int i = 0; i < c.deadPortTests; ++i) {
      double seconds = 0;
      passes += TimedTest(deadPort, &seconds) == 0 ? 1 : 0;
      longest = std::max(longest, seconds);
    }
    double goodSeconds = 0;
    const int good = TimedTest(receiver_.Port(), &goodSeconds);
    std::printf(
        "%s: %d of %d tests of a closed port passed, longest %.2f s; a listening "
        "receiver: %s in %.2f s; the forger was asked %d times\n",
        c.name, passes, c.deadPortTests, longest, good == 0 ? "passed" : "FAILED", goodSeconds,
        LinesIn(contacts));

    EXPECT_EQ(passes, 0) << "a closed port passed";
    EXPECT_LT(longest, kTestBoundSeconds);
    EXPECT_EQ(good, 0) << "a listening receiver failed: the test was blocked";
    EXPECT_LT(goodSeconds, kTestBoundSeconds);
    EXPECT_EQ(LinesIn(contacts), 0) << "the forger was asked";
    if (planter) {
      EXPECT_TRUE(planter->Running()) << "the attack stopped before the tests ended";
    }
    planter.reset();
    if (c.plant != kNothing && c.plant != kSwing && c.plant != kRace) {
      EXPECT_TRUE(PathExists(kOldControlSocket)) << "the other user's file was removed";
    }
    std::filesystem::remove_all(kOldControlSocket, ignored);
    std::filesystem::remove(forged, ignored);
  }
  std::error_code ignored;
  std::filesystem::remove(contacts, ignored);
}

// What the other user can reach of a running test daemon: not its control
// socket, not its runtime directory, not its input socket's directory.
TEST_F(ControlAttack, AnotherUserReachesNothingOfTheTestDaemon) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "acting as another user needs root";
  }
  ASSERT_TRUE(receiver_.Start(Transport::kTcp));
  int reached = -1;
  std::thread probe([&] {
    if (!WaitUntil([&] { return PathExists(paths_.controlSocket); }, 10)) {
      return;
    }
    const std::string runtime = std::filesystem::path(paths_.controlSocket).parent_path();
    const std::string inputDir = std::filesystem::path(paths_.inputSocket).parent_path();
    const std::string control = paths_.controlSocket;
    reached = RunInChild([&] {
      if (!BecomeNobody()) {
        return 0x80;
      }
      int mask = 0;
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, control.c_str(), sizeof address.sun_path - 1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
      if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        mask |= 1;
      }
      ::close(fd);
      for (const std::string &dir : {runtime, inputDir}) {
        const std::string planted = dir + "/planted";
        if (::mkdir(planted.c_str(), 0777) == 0) {
          mask |= 2;
          ::rmdir(planted.c_str());
        }
      }
      return mask;
    });
  });
  double seconds = 0;
  EXPECT_EQ(TimedTest(receiver_.Port(), &seconds), 0);
  probe.join();
  EXPECT_EQ(reached, 0) << "1: connected to the control socket; 2: wrote into the daemon's "
                           "directories; 128: could not become the other user";
}

TEST_F(ControlAttack, AStoppedDaemonEndsItsTestInBoundedTime) {
  ASSERT_TRUE(receiver_.Start(Transport::kTcp));
  // The daemon proper is stopped once it runs alone: its control socket is
  // there and the parent that started it in the background has gone.
  std::thread stopper([&] {
    WaitUntil(
        [&] {
          return PathExists(paths_.controlSocket) &&
                 DaemonsWithControl(paths_.controlSocket).size() == 1;
        },
        10);
    for (const pid_t daemon : DaemonsWithControl(paths_.controlSocket)) {
      ::kill(daemon, SIGSTOP);
    }
  });
  LogCapture log;
  double seconds = 0;
  const int result = TimedTest(receiver_.Port(), &seconds);
  stopper.join();
  const std::vector<std::string> lines = log.Lines();
  std::printf("a test whose daemon was stopped with SIGSTOP: %s in %.2f s\n",
              result == 0 ? "passed" : "failed", seconds);

  EXPECT_EQ(result, -1);
  EXPECT_LT(seconds, kTestBoundSeconds);
  EXPECT_TRUE(Contains(lines, "Fail to read the test daemon's statistics: timed out"));
  // The next test runs as usual: the stop ended the stopped daemon.
  EXPECT_EQ(TimedTest(receiver_.Port(), &seconds), 0);
}

TEST_F(ControlAttack, AStoppedTestHoldingTheLockFailsTheNextInBoundedTime) {
  ASSERT_TRUE(receiver_.Start(Transport::kTcp));
  const pid_t first = ::fork();
  if (first == 0) {
    SystemEnv env;
    std::_Exit(
        RunConnectionTest(env, paths_, {"127.0.0.1", receiver_.Port(), 0, 0, "", 0}) == 0 ? 0 : 1);
  }
  ASSERT_GT(first, 0);
  // Stopped while it holds the lock: its daemon runs.
  const bool holding =
      WaitUntil([&] { return !DaemonsWithControl(paths_.controlSocket).empty(); }, 10);
  ::kill(first, SIGSTOP);
  LogCapture log;
  double seconds = 0;
  const int second = TimedTest(receiver_.Port(), &seconds);
  const std::vector<std::string> lines = log.Lines();
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  std::printf("a test waiting for the lock of a stopped test: %s in %.2f s\n",
              second == 0 ? "passed" : "failed", seconds);

  ASSERT_TRUE(holding) << "the first test's daemon never ran";
  EXPECT_EQ(second, -1);
  EXPECT_LT(seconds, kTestBoundSeconds);
  EXPECT_EQ(lines, std::vector<std::string>{"Fail to lock connection test: another connection "
                                            "test held the lock for 4000 ms"});
  // The killed test's daemon is ended by the next test's start.
  EXPECT_EQ(TimedTest(receiver_.Port(), &seconds), 0);
}

// A 240-byte host name that resolves to 127.0.0.1 in a mount namespace of
// the test's own, whose /etc/hosts names it: its driver line is 292 bytes.
TEST_F(ControlAttack, ALongHostNamePasses) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a mount namespace needs root";
  }
  const std::string name = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                           std::string(63, 'c') + "." + std::string(48, 'd');
  ASSERT_EQ(name.size(), 240U);
  ASSERT_TRUE(receiver_.Start(Transport::kTcp));
  const TempDir dir;
  WriteFile(dir.File("hosts"), "127.0.0.1 localhost " + name + "\n::1 localhost\n");
  // 0 passed, 1 failed, else 2 + the reason there are no private mounts.
  const int outcome = RunInChild([&] {
    const PrivateMounts mounts = MakePrivateMounts();
    if (mounts != PrivateMounts::kMade) {
      return 2 + static_cast<int>(mounts);
    }
    // The kernel ignores the type of a bind mount; valgrind wants it readable.
    if (::mount(dir.File("hosts").c_str(), "/etc/hosts", "none", MS_BIND, nullptr) != 0) {
      return 2 + static_cast<int>(PrivateMounts::kNoNamespace);
    }
    double seconds = 0;
    return TimedTest(receiver_.Port(), &seconds, name) == 0 ? 0 : 1;
  });
  if (outcome >= 2) {
    GTEST_SKIP() << PrivateMountsSkipReason(static_cast<PrivateMounts>(outcome - 2));
  }
  EXPECT_EQ(outcome, 0) << "a test of a 240-byte host name failed";
  EXPECT_TRUE(WaitUntil([&] { return !receiver_.Messages().empty(); }, 10));
}

}  // namespace
}  // namespace tavo::testing
