// The connection test under faults: a daemon that cannot start, a server
// that cannot be reached or trusted, a CA file the caller cannot read, a
// receiver or a caller that dies part way, and a planted control socket.
// Each case checks the answer and that nothing is left behind: no daemon, no
// socket, no SYSLOGNG_CLIENT_* variable, no child process, no descriptor.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection_test.h"
#include "env/system_env.h"
#include "fault/fault_support.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "support/unix_socket.h"
#include "unique_fd.h"

namespace tavo::testing {
namespace {

constexpr uid_t kNobody = 65534;
constexpr int kTcp = 0;
constexpr int kBsd = 0;
const std::string kScripts = TAVO_FAULT_SCRIPTS;
const std::string kUserRoot = TAVO_FAULT_USER_ROOT;

bool Contains(const std::vector<std::string> &lines, const std::string &text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string &line) { return line.find(text) != std::string::npos; });
}

class ConnectionFault : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new TempDir;  // NOLINT(cppcoreguidelines-owning-memory): one per suite
    ASSERT_EQ(RunCommand({SupportDir() + "/make_test_certs.sh", certs_->Path()}), 0);
  }
  static void TearDownTestSuite() {
    delete certs_;  // NOLINT(cppcoreguidelines-owning-memory)
    certs_ = nullptr;
  }

  void SetUp() override { descriptors_ = AccountedDescriptors(); }

  void TearDown() override {
    receiver_.Stop();
    ExpectNothingLeft(paths_);
  }

  // No daemon of `paths`, none of its sockets, no variable, no child, no
  // descriptor beyond those the test began with.
  void ExpectNothingLeft(const TestPaths &paths) const {
    EXPECT_TRUE(DaemonsWithControl(paths.controlSocket).empty()) << "a test daemon still runs";
    EXPECT_FALSE(PathExists(paths.controlSocket)) << "control socket left";
    EXPECT_FALSE(PathExists(paths.inputSocket)) << "input socket left";
    EXPECT_TRUE(ClientVariables().empty()) << "SYSLOGNG_CLIENT_* left in the environment";
    EXPECT_TRUE(ChildrenOf(::getpid()).empty()) << "a child process is left";
    EXPECT_TRUE(NoDescriptorLeft(descriptors_));
  }

  static std::string Cert(const std::string &name) { return certs_->File(name); }

  // A TCP/BSD test against `port` of 127.0.0.1 through `paths`.
  static int RunTcpTest(const TestPaths &paths, int port) {
    SystemEnv env;
    return RunConnectionTest(env, paths, {"127.0.0.1", port, kTcp, 0, "", kBsd});
  }

  static TempDir *certs_;
  SystemEnv env_;
  TestPaths paths_ = SystemTestPaths();
  Receiver receiver_;
  std::map<int, std::string> descriptors_;
};

TempDir *ConnectionFault::certs_ = nullptr;

TEST_F(ConnectionFault, ADaemonThatCannotStartFailsAndLeavesNoVariable) {
  struct Case {
    const char *name;
    std::string script;
    int expected;
  };
  const Case cases[] = {
      {"syslog-ng not installed", kScripts + "/missing-daemon/syslog_test.sh", -1},
      {"syslog-ng failing at start", kScripts + "/failing-daemon/syslog_test.sh", -1},
      {"the script as installed", paths_.testScript, 0},
  };
  ASSERT_TRUE(receiver_.Start(Transport::kTcp));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A variable an earlier caller left must not survive the test either.
    ASSERT_EQ(::setenv("SYSLOGNG_CLIENT_IP", "left.example", 1), 0);
    TestPaths paths = paths_;
    paths.testScript = c.script;
    LogCapture log;

    EXPECT_EQ(RunTcpTest(paths, receiver_.Port()), c.expected);

    EXPECT_EQ(Contains(log.Lines(), "Fail to start test daemon"), c.expected != 0);
    ExpectNothingLeft(paths);
  }
}

TEST_F(ConnectionFault, AnUnreachableOrUntrustedServerFailsAndLeavesNothing) {
  enum Server { kNone, kPlain, kTlsValid, kTlsExpired };
  struct Case {
    const char *name;
    const char *server;
    int ssl;
    Server listening;
    int expected;
  };
  const Case cases[] = {
      {"a name that does not resolve", "no-such-host.invalid", 0, kNone, -1},
      {"tls, a name that does not resolve", "no-such-host.invalid", 1, kNone, -1},
      {"a closed tcp port", "127.0.0.1", 0, kNone, -1},
      {"tls, a closed port", "127.0.0.1", 1, kNone, -1},
      {"tls, an expired server certificate", "127.0.0.1", 1, kTlsExpired, -1},
      {"tls, a valid server certificate", "127.0.0.1", 1, kTlsValid, 0},
      {"tcp, a listening server", "127.0.0.1", 0, kPlain, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    receiver_.Stop();
    int port = FreePort("127.0.0.1", false);
    if (c.listening == kPlain) {
      ASSERT_TRUE(receiver_.Start(Transport::kTcp));
      port = receiver_.Port();
    } else if (c.listening != kNone) {
      ASSERT_TRUE(receiver_.Start(Transport::kTls, certs_->Path(),
                                  c.listening == kTlsExpired ? "expired" : "server"));
      port = receiver_.Port();
    }

    EXPECT_EQ(RunConnectionTest(env_, paths_, {c.server, port, kTcp, c.ssl, Cert("ca.pem"), kBsd}),
              c.expected);

    if (c.expected != 0) {
      EXPECT_TRUE(receiver_.Messages().empty()) << "an untrusted server got the message";
    }
    ExpectNothingLeft(paths_);
  }
}

// Makes the unprivileged user's private root afresh: the directory its copy
// of the test script works in, with a CA file it may read and one it may not.
bool MakeUserRoot(const std::string &ca) {
  std::error_code ignored;
  std::filesystem::remove_all(kUserRoot, ignored);
  if (::mkdir(kUserRoot.c_str(), 0755) != 0 || ::chown(kUserRoot.c_str(), kNobody, kNobody) != 0) {
    return false;
  }
  WriteFile(kUserRoot + "/ca-readable.pem", ReadFile(ca));
  WriteFile(kUserRoot + "/ca-unreadable.pem", ReadFile(ca));
  return ::chmod((kUserRoot + "/ca-readable.pem").c_str(), 0644) == 0 &&
         ::chmod((kUserRoot + "/ca-unreadable.pem").c_str(), 0600) == 0;
}

// Becomes the unprivileged user; false when that fails.
bool BecomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// As root every file is readable, so the CA file's permission is tested as an
// unprivileged user, with a copy of the test script whose sockets, runtime
// directory and lock are in a directory of that user's.
TEST_F(ConnectionFault, AnUnreadableCaFileFailsForAnUnprivilegedUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "changing to another user needs root";
  }
  constexpr int kCannotReach = 77;
  TestPaths paths = paths_;
  paths.testScript = kScripts + "/user/syslog_test.sh";
  paths.inputSocket = kUserRoot + "/in";
  paths.controlSocket = kUserRoot + "/run/syslog-ng.ctl";
  paths.pidFile = kUserRoot + "/run/syslog-ng.pid";
  paths.lock = kUserRoot + "/lock";
  paths.internalLog = kUserRoot + "/run/internal.log";  // the copy's runtime directory
  ASSERT_TRUE(MakeUserRoot(Cert("ca.pem")));
  const int reach = RunInChild([&] {
    return BecomeNobody() && ::access(paths.testScript.c_str(), X_OK) == 0 &&
                   ::access(kUserRoot.c_str(), W_OK) == 0
               ? 0
               : kCannotReach;
  });
  if (reach == kCannotReach) {
    GTEST_SKIP() << "user " << kNobody << " cannot reach " << paths.testScript << " or "
                 << kUserRoot << " (a directory above them is closed to others)";
  }
  ASSERT_EQ(reach, 0);

  struct Case {
    const char *name;
    std::string ca;
    int expected;
  };
  const Case cases[] = {
      {"CA file the user cannot read", kUserRoot + "/ca-unreadable.pem", 1},
      {"CA file the user can read", kUserRoot + "/ca-readable.pem", 0},
  };
  ASSERT_TRUE(receiver_.Start(Transport::kTls, certs_->Path()));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // 0 passed, 1 failed, 2 a variable was left behind.
    const int outcome = RunInChild([&] {
      if (!BecomeNobody()) {
        return 3;
      }
      const int result =
          RunConnectionTest(env_, paths, {"127.0.0.1", receiver_.Port(), kTcp, 1, c.ca, kBsd});
      if (!ClientVariables().empty()) {
        return 2;
      }
      return result == 0 ? 0 : 1;
    });
    EXPECT_EQ(outcome, c.expected);
    EXPECT_TRUE(DaemonsWithControl(paths.controlSocket).empty()) << "a test daemon still runs";
    EXPECT_FALSE(PathExists(paths.controlSocket)) << "control socket left";
    EXPECT_FALSE(PathExists(paths.inputSocket)) << "input socket left";
  }
  std::error_code ignored;
  std::filesystem::remove_all(kUserRoot, ignored);
}

TEST_F(ConnectionFault, AReceiverThatDiesMidTestDoesNotStopTheNextTest) {
  ASSERT_TRUE(receiver_.Start(Transport::kTcp));
  const int deadPort = receiver_.Port();
  // Killed once the test daemon runs, while the test writes and checks.
  std::thread killer([&] {
    WaitUntil([&] { return !DaemonsWithControl(paths_.controlSocket).empty(); }, 10);
    receiver_.Kill();
  });
  const int during = RunTcpTest(paths_, deadPort);
  killer.join();
  // Either answer can be right, depending on whether the message was out
  // before the receiver died; what matters is that the test ended cleanly.
  EXPECT_TRUE(during == 0 || during == -1) << during;
  ExpectNothingLeft(paths_);

  EXPECT_EQ(RunTcpTest(paths_, deadPort), -1) << "the dead receiver's port";
  ExpectNothingLeft(paths_);

  ASSERT_TRUE(receiver_.Start(Transport::kTcp));
  EXPECT_EQ(RunTcpTest(paths_, receiver_.Port()), 0) << "a new receiver";
  EXPECT_TRUE(WaitUntil([&] { return !receiver_.Messages().empty(); }, 10));
}

TEST_F(ConnectionFault, ATestProcessKilledMidTestDoesNotStopTheNextTest) {
  ASSERT_TRUE(receiver_.Start(Transport::kTcp));
  const pid_t child = ::fork();
  if (child == 0) {
    std::_Exit(RunTcpTest(paths_, receiver_.Port()) == 0 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  const bool daemonRan =
      WaitUntil([&] { return !DaemonsWithControl(paths_.controlSocket).empty(); }, 10);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(daemonRan) << "the daemon never ran";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the test ended before it was killed";
  // The killed test left its daemon; its lock went with the process.
  EXPECT_FALSE(DaemonsWithControl(paths_.controlSocket).empty());

  EXPECT_EQ(RunTcpTest(paths_, receiver_.Port()), 0);
  EXPECT_TRUE(WaitUntil([&] { return !receiver_.Messages().empty(); }, 10));
}

// A server at the control socket path that counts the connections it gets
// and answers each with counters that would pass the check.
class FakeControlServer {
 public:
  FakeControlServer(const std::string &path, uid_t owner) : socket_(ListenUnixSocket(path)) {
    owned_ = socket_.Valid() && ::chown(path.c_str(), owner, owner) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeControlServer() {
    stop_ = true;
    thread_.join();
  }
  FakeControlServer(const FakeControlServer &) = delete;
  FakeControlServer &operator=(const FakeControlServer &) = delete;

  [[nodiscard]] bool Owned() const { return owned_; }
  [[nodiscard]] int Connections() const { return connections_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{socket_.Get(), POLLIN, 0};
      if (::poll(&ready, 1, 20) != 1) {
        continue;
      }
      const UniqueFd peer(::accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer.Valid()) {
        continue;
      }
      ++connections_;
      char request[256];
      static_cast<void>(::recv(peer.Get(), request, sizeof request, 0));
      static constexpr char kReply[] =
          "SourceName;SourceId;SourceInstance;State;Type;Number\n"
          "destination;d_tavo_internet;;a;processed;1\n"
          "dst.network;d_tavo_internet#0;tcp,127.0.0.1:514;a;written;1\n.\n";
      static_cast<void>(::send(peer.Get(), kReply, sizeof kReply - 1, MSG_NOSIGNAL));
    }
  }

  UniqueFd socket_;
  bool owned_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST_F(ConnectionFault, AControlSocketPlantedByAnotherUserIsNotUsed) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a socket to another user needs root";
  }
  struct Case {
    const char *name;
    uid_t owner;
    int expected;
    bool used;
  };
  const Case cases[] = {
      {"planted by another user", kNobody, 0, false},
      {"owned by root", 0, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    TestPaths paths = paths_;
    paths.controlSocket = dir.File("ctl");
    // This process serves the socket: the daemon the pid file names.
    paths.pidFile = dir.File("pid");
    WriteFile(paths.pidFile, std::to_string(::getpid()) + "\n");
    int answer = -1;
    int connections = 0;
    {
      const FakeControlServer planted(paths.controlSocket, c.owner);
      ASSERT_TRUE(planted.Owned());
      answer = TestLogStatsCheck(paths);
      connections = planted.Connections();
    }
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(connections > 0, c.used);
  }
}

// Planted at the daemon's own control path (in its private directory, so by
// root) before a whole test: the script replaces a socket with the daemon's
// own and refuses to start over a link, which it keeps, so the planted server
// never gets a connection.
TEST_F(ConnectionFault, AControlSocketPlantedBeforeATestIsNotUsed) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a socket to another user needs root";
  }
  struct Case {
    const char *name;
    bool asLink;  // a link by the other user to a root-owned socket elsewhere
    int expected;
  };
  const Case cases[] = {
      {"a socket of another user", false, 0},
      {"another user's link to a root-owned socket", true, -1},
  };
  ASSERT_TRUE(receiver_.Start(Transport::kTcp));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const std::string serverPath = c.asLink ? dir.File("ctl") : paths_.controlSocket;
    int answer = 0;
    int connections = 0;
    {
      const FakeControlServer planted(serverPath, c.asLink ? 0 : kNobody);
      ASSERT_TRUE(planted.Owned());
      if (c.asLink) {
        ASSERT_EQ(::symlink(serverPath.c_str(), paths_.controlSocket.c_str()), 0);
        ASSERT_EQ(::lchown(paths_.controlSocket.c_str(), kNobody, kNobody), 0);
      }
      answer = RunTcpTest(paths_, receiver_.Port());
      connections = planted.Connections();
    }
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(connections, 0) << "the planted socket was used";
    if (c.asLink) {
      // Nothing but a socket at the control path is ever removed.
      struct stat status {};
      EXPECT_TRUE(::lstat(paths_.controlSocket.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
          << "the link was not kept";
      ::unlink(paths_.controlSocket.c_str());
    }
    ExpectNothingLeft(paths_);
  }
}

}  // namespace
}  // namespace tavo::testing
