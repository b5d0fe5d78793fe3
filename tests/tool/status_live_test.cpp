// tavo-syslog status, and the report of service restart, against the client
// job of this build's private root forwarding to servers on loopback: a
// healthy TCP and TLS receiver, a closed port, a port whose full backlog
// never answers, a server of another CA, one with a certificate for other
// names, one that requires a client certificate; a stopped job, and one
// whose last start was refused; and daemons that are not the job's.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/free_port.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "tool_run.h"
#include "unique_fd.h"

namespace tavo::testing {
namespace {

const std::string kSupport = TAVO_TEST_SUPPORT_DIR;
const std::string kClientSettings = TAVO_CLIENT_SETTINGS_FILE;
const std::string kLogSocket = TAVO_CLIENT_LOG_SOCKET;
const std::string kRuntimeDir = TAVO_CLIENT_RUNTIME_DIR;
const std::string kPidFile = kRuntimeDir + "/syslog-ng.pid";
const std::string kControlSocket = kRuntimeDir + "/syslog-ng.ctl";
const std::string kInternalLog = kRuntimeDir + "/internal.log";
const std::string kStartRefused = std::string(TAVO_CLIENT_STATE_DIR) + "/start-refused";

// Restores the job's settings file, or its absence, and stops the job.
class JobKeeper {
 public:
  JobKeeper() : existed_(::access(kClientSettings.c_str(), F_OK) == 0) {
    content_ = ReadFile(kClientSettings);
  }
  ~JobKeeper() {
    RunTool({"service", "stop"});
    if (existed_) {
      WriteFile(kClientSettings, content_);
    } else {
      ::unlink(kClientSettings.c_str());
    }
  }
  JobKeeper(const JobKeeper &) = delete;
  JobKeeper &operator=(const JobKeeper &) = delete;

 private:
  bool existed_;
  std::string content_;
};

// Removes a file that the test put into the job's directories.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(std::string path) : path_(std::move(path)) {}
  ~RemovedAtEnd() { ::unlink(path_.c_str()); }
  RemovedAtEnd(const RemovedAtEnd &) = delete;
  RemovedAtEnd &operator=(const RemovedAtEnd &) = delete;

 private:
  std::string path_;
};

// A syslog-ng daemon of no configuration that is not the job's, though it
// writes the job's pid file: the job script counts it as the job's daemon,
// and so the service manager says the job runs. Its control socket is its
// own; it is stopped when the test ends.
class StrangerDaemon {
 public:
  StrangerDaemon() {
    WriteFile(dir_.File("syslog-ng.conf"), "@version: 3.35\n");
    const int status =
        RunCommand({TAVO_SYSLOG_NG_PATH, "--process-mode=background",
                    "--cfgfile=" + dir_.File("syslog-ng.conf"), "--pidfile=" + kPidFile,
                    "--control=" + dir_.File("ctl"), "--persist-file=" + dir_.File("persist")});
    EXPECT_EQ(status, 0) << "the other daemon did not start";
    const std::string pid = ReadFile(kPidFile);
    if (status == 0) {
      std::from_chars(pid.data(), pid.data() + pid.size(), pid_);
    }
  }
  ~StrangerDaemon() {
    if (pid_ <= 0 || ::kill(pid_, SIGTERM) != 0) {
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(pid_, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  StrangerDaemon(const StrangerDaemon &) = delete;
  StrangerDaemon &operator=(const StrangerDaemon &) = delete;

  [[nodiscard]] bool Running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

 private:
  TempDir dir_;
  pid_t pid_ = 0;
};

// A TCP port on 127.0.0.1 that listens with a backlog of one and never
// accepts; the one connection made here fills the backlog, so the kernel
// drops every further connection attempt and nothing answers it.
class UnansweredPort {
 public:
  UnansweredPort() {
    port_ = FreePort("127.0.0.1", false);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto *raw = reinterpret_cast<const sockaddr *>(&address);
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    filler_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const bool ready = listener_.Valid() && filler_.Valid() &&
                       ::bind(listener_.Get(), raw, sizeof(address)) == 0 &&
                       ::listen(listener_.Get(), 0) == 0 &&
                       ::connect(filler_.Get(), raw, sizeof(address)) == 0;
    EXPECT_TRUE(ready) << "cannot make the unanswered port";
  }
  [[nodiscard]] std::string Port() const { return std::to_string(port_); }

 private:
  int port_ = 0;
  UniqueFd listener_;
  UniqueFd filler_;
};

class StatusLiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = std::make_unique<TempDir>();
    ASSERT_EQ(RunCommand({kSupport + "/make_tls_table_certs.sh", certs_->Path()}), 0);
    tcp_ = Start({"--transport", "tcp"});
    tls_ = Start({"--transport", "tls", "--certs", certs_->Path()});
    otherCa_ = Start({"--transport", "tls", "--certs", certs_->Path(), "--cert", "other-server"});
    otherName_ = Start({"--transport", "tls", "--certs", certs_->Path(), "--cert", "wildcard"});
    clientCert_ = Start(
        {"--transport", "tls", "--certs", certs_->Path(), "--peer-verify", "required-trusted"});
  }

  static void TearDownTestSuite() {
    for (auto *receiver : {&tcp_, &tls_, &otherCa_, &otherName_, &clientCert_}) {
      StopReceiver(receiver);
    }
    certs_.reset();
  }

  static std::unique_ptr<Receiver> Start(const std::vector<std::string> &options) {
    return StartReceiver(options, false);
  }

  static std::string Port(const std::unique_ptr<Receiver> &receiver) {
    return std::to_string(receiver->port);
  }
  static std::string Ca() { return certs_->File("ca.pem"); }

  // The job's settings for a server on 127.0.0.1, over "tcp", "udp" or "tls".
  static void Point(const std::string &port, const std::string &transport) {
    std::vector<std::string> args = {"set",       kClientSettings, "--server",
                                     "127.0.0.1", "--port",        port};
    args.emplace_back(transport == "udp" ? "--udp" : "--tcp");
    args.insert(args.end(), {"--facilities", "", "--severities", ""});
    if (transport == "tls") {
      args.insert(args.end(), {"--tls", "--ca", Ca()});
    } else {
      args.emplace_back("--no-tls");
    }
    ASSERT_EQ(RunTool(args).status, 0);
  }

  static void SendLocal(const std::string &text) {
    EXPECT_EQ(RunCommand({"/usr/bin/logger", "-u", kLogSocket, "-p", "local3.err", "--", text}), 0);
  }

  static std::unique_ptr<TempDir> certs_;
  static std::unique_ptr<Receiver> tcp_;
  static std::unique_ptr<Receiver> tls_;
  static std::unique_ptr<Receiver> otherCa_;
  static std::unique_ptr<Receiver> otherName_;
  static std::unique_ptr<Receiver> clientCert_;
};

std::unique_ptr<TempDir> StatusLiveTest::certs_;
std::unique_ptr<Receiver> StatusLiveTest::tcp_;
std::unique_ptr<Receiver> StatusLiveTest::tls_;
std::unique_ptr<Receiver> StatusLiveTest::otherCa_;
std::unique_ptr<Receiver> StatusLiveTest::otherName_;
std::unique_ptr<Receiver> StatusLiveTest::clientCert_;

// The value of the line "NAME: VALUE" of status, or "(none)".
std::string Value(const std::string &out, const std::string &name) {
  const std::string key = name + ": ";
  std::size_t at = out.rfind("\n" + key);
  if (at == std::string::npos) {
    if (out.compare(0, key.size(), key) != 0) {
      return "(none)";
    }
    at = 0;
  } else {
    at += 1;
  }
  const std::size_t begin = at + key.size();
  return out.substr(begin, out.find('\n', begin) - begin);
}

TEST_F(StatusLiveTest, RestartAndStatusNameEachFailure) {
  const JobKeeper keeper;
  const UnansweredPort unanswered;
  const std::string closed = std::to_string(FreePort("127.0.0.1", false));
  const struct {
    const char *name;
    std::string port;
    std::string transport;  // tcp, udp or tls
    int status;             // of restart and of status
    std::string lastError;  // the beginning of status's last error
    std::string connected;  // the beginning of status's connected
  } cases[] = {
      {"healthy TCP", Port(tcp_), "tcp", 0, "none", "yes"},
      {"healthy TLS", Port(tls_), "tls", 0, "none", "yes"},
      {"UDP", closed, "udp", 0, "none", "no connection over UDP"},
      {"closed port", closed, "tcp", 1, "connection refused (Connection refused (111))", "no"},
      {"unanswered port", unanswered.Port(), "tcp", 1,
       "connection timed out (no answer to the connection attempt for", "no (connecting since"},
      {"another CA", Port(otherCa_), "tls", 1,
       "certificate not trusted (unable to get local issuer certificate", "no (TCP connected"},
      {"a certificate for other names", Port(otherName_), "tls", 1,
       "certificate name mismatch (IP address mismatch", "no (TCP connected"},
      {"client certificate required", Port(clientCert_), "tls", 1, "client certificate required (",
       "no (TCP connected"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Point(c.port, c.transport);
    const bool udp = c.transport == "udp";
    const ToolResult restart = RunTool({"service", "restart"});
    EXPECT_EQ(restart.status, c.status) << restart.out << restart.err;
    if (c.status == 0) {
      EXPECT_EQ(restart.out, std::string("OK: the client job restarted; ") +
                                 (udp ? "it sends over UDP (delivery cannot be verified)\n"
                                      : "its destination is connected\n"));
    } else {
      EXPECT_TRUE(Holds(restart.out,
                        "FAILED: the client job restarted, but its destination "
                        "does not deliver: " +
                            c.lastError))
          << restart.out;
      EXPECT_TRUE(Holds(restart.out, "the job keeps running")) << restart.out;
    }
    const ToolResult status = RunTool({"status"});
    EXPECT_EQ(status.status, c.status) << status.out << status.err;
    EXPECT_EQ(Value(status.out, "job"), "running") << status.out;
    EXPECT_EQ(Value(status.out, "destination"), c.transport + ",127.0.0.1:" + c.port) << status.out;
    EXPECT_EQ(Value(status.out, "connected").substr(0, c.connected.size()), c.connected)
        << status.out;
    EXPECT_EQ(Value(status.out, "last error").substr(0, c.lastError.size()), c.lastError)
        << status.out;
    EXPECT_EQ(Value(status.out, "result"), c.status != 0 ? "NOT delivering"
                                           : udp ? "sending (over UDP delivery cannot be verified)"
                                                 : "delivering")
        << status.out;
    EXPECT_EQ(Value(status.out, "dropped"), "0") << status.out;
  }
}

// The counters are the job's since its start, and a server of another CA is
// named by the job's own messages once it tried to send.
TEST_F(StatusLiveTest, CountsAndTheJobsOwnReason) {
  const JobKeeper keeper;
  Point(Port(tcp_), "tcp");
  ASSERT_EQ(RunTool({"service", "restart"}).status, 0);
  for (const char *text : {"status one", "status two", "status three"}) {
    SendLocal(text);
  }
  const std::string messages = tcp_->dir.File("messages");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string status;
  while (std::chrono::steady_clock::now() < deadline) {
    const ToolResult result = RunTool({"status"});
    status = result.out;
    if (Value(status, "written") == "3" && Holds(ReadFile(messages), "status three")) {
      EXPECT_EQ(result.status, 0) << status;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(Value(status, "written"), "3") << status;
  EXPECT_EQ(Value(status, "queued"), "0") << status;
  EXPECT_TRUE(Holds(ReadFile(messages), "MSG=status one")) << ReadFile(messages);

  // A restart begins the counters anew.
  ASSERT_EQ(RunTool({"service", "restart"}).status, 0);
  EXPECT_EQ(Value(RunTool({"status"}).out, "written"), "0");

  Point(Port(otherCa_), "tls");
  EXPECT_EQ(RunTool({"service", "restart"}).status, 1);
  SendLocal("never delivered");
  const auto told = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  ToolResult result;
  while (std::chrono::steady_clock::now() < told) {
    result = RunTool({"status"});
    if (Holds(Value(result.out, "tls"), "not checked")) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(Value(result.out, "tls"), "not checked (the daemon's own messages tell the error)")
      << result.out;
  EXPECT_TRUE(Holds(Value(result.out, "last error"),
                    "certificate not trusted (unable to get local issuer certificate) at "))
      << result.out;
  EXPECT_EQ(Value(result.out, "connected").substr(0, 2), "no") << result.out;
  EXPECT_FALSE(Holds(ReadFile(otherCa_->dir.File("messages")), "never delivered"));
}

// A server that requires a client certificate passes a connection test that
// only checks its certificate and counts what the daemon wrote; apply must not
// end in OK for it.
TEST_F(StatusLiveTest, ApplyReportsAServerThatTurnsTheJobAway) {
  const JobKeeper keeper;
  Point(Port(tcp_), "tcp");
  const ToolResult result =
      RunTool({"apply", kClientSettings, "--port", Port(clientCert_), "--tls", "--ca", Ca()});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_TRUE(Holds(result.out, "FAILED: the connection test did not pass") ||
              Holds(result.out, "FAILED: the connection test passed, " + kClientSettings +
                                    " was saved and the client job restarted, but its "
                                    "destination does not deliver: client certificate required"))
      << result.out;
}

// A stopped job exits 3; when the job script refused its last start, status
// shows the reason it left, escaped, however old.
TEST_F(StatusLiveTest, AStoppedJobExitsThree) {
  const JobKeeper keeper;
  Point(Port(tcp_), "tcp");
  // A start makes the job's state directory.
  ASSERT_EQ(RunTool({"service", "restart"}).status, 0);
  ASSERT_EQ(RunTool({"service", "stop"}).status, 0);
  ToolResult status = RunTool({"status"});
  EXPECT_EQ(status.status, 3) << status.out << status.err;
  EXPECT_EQ(status.out, "job: not running\n");

  const RemovedAtEnd removed(kStartRefused);
  WriteFile(kStartRefused, "syslog-ng refused the configuration \x1b[2J\nsecond line\n");
  status = RunTool({"status"});
  EXPECT_EQ(status.status, 3) << status.out << status.err;
  EXPECT_EQ(status.out,
            "job: not running (its last start refused the settings: syslog-ng refused the "
            "configuration \\x1b[2J)\n");
  // status takes no arguments.
  EXPECT_EQ(RunTool({"status", "extra"}).status, 2);
  EXPECT_EQ(RunTool({"status", "--port", "1"}).status, 2);
}

// status believes only the process that the job's pid file names on the
// control socket, and only its messages: a daemon that the pid file does not
// name, and the messages of a daemon from before, never make it deliver.
TEST_F(StatusLiveTest, OnlyTheJobsOwnDaemonMakesItDeliver) {
  const JobKeeper keeper;
  Point(Port(tcp_), "tcp");
  ASSERT_EQ(RunTool({"service", "restart"}).status, 0);
  ASSERT_EQ(RunTool({"status"}).status, 0);

  // The job's daemon runs and connected, but the pid file names another
  // process.
  const std::string pid = ReadFile(kPidFile);
  WriteFile(kPidFile, std::to_string(::getpid()) + "\n");
  ToolResult status = RunTool({"status"});
  WriteFile(kPidFile, pid);
  EXPECT_EQ(status.status, 1) << status.out << status.err;
  EXPECT_EQ(Value(status.out, "job"), "running") << status.out;
  EXPECT_TRUE(Holds(Value(status.out, "counters"),
                    "unknown (no daemon of the job answers on its control socket " +
                        kControlSocket + " (the process there is pid "))
      << status.out;
  EXPECT_TRUE(Holds(Value(status.out, "counters"),
                    "the job's daemon is pid " + std::to_string(::getpid()) + " of uid "))
      << status.out;
  EXPECT_EQ(Value(status.out, "result"), "NOT delivering") << status.out;
  EXPECT_EQ(RunTool({"status"}).status, 0) << "the pid file put back";

  // No daemon of the job, and messages of a healthy connection from a minute
  // ago; what runs is another daemon that took the job's pid file.
  ASSERT_EQ(RunTool({"service", "stop"}).status, 0);
  const std::string before = std::to_string(std::time(nullptr) - 60);
  ::unlink((kInternalLog + ".1").c_str());
  WriteFile(kInternalLog + ".0",
            before + " notice syslog-ng starting up; version='3.38.1'\n" + before +
                " notice Syslog connection established; fd='13', server='AF_INET(127.0.0.1:" +
                Port(tcp_) + ")', local='AF_INET(0.0.0.0:0)'\n");
  const StrangerDaemon stranger;
  ASSERT_TRUE(stranger.Running());
  status = RunTool({"status"});
  EXPECT_EQ(status.status, 1) << status.out << status.err;
  EXPECT_EQ(Value(status.out, "job"), "running") << status.out;
  EXPECT_EQ(Value(status.out, "connected"),
            "unknown (the daemon has written no messages about it yet)")
      << status.out;
  EXPECT_EQ(Value(status.out, "counters"),
            "unknown (no daemon of the job answers on its control socket " + kControlSocket + ")")
      << status.out;
  EXPECT_EQ(Value(status.out, "result"), "NOT delivering") << status.out;
}

}  // namespace
}  // namespace tavo::testing
