// SendTestLogMsg against a live server: a syslog-ng receiver on loopback that
// the test starts at a free port, reached through the real test script and a
// real syslog-ng test daemon in this build's private root.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connection/system_paths.h"
#include "support/free_port.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "tavosyslogclient.h"

namespace tavo::testing {
namespace {

const std::string kSupport = TAVO_TEST_SUPPORT_DIR;

// The values index kTransportNames, so both lists must keep the same order.
enum Transport { kTcp, kUdp, kTls };
const char *const kTransportNames[] = {"tcp", "udp", "tls"};

// The pids of syslog-ng processes that run with the private root's control
// socket: the test daemon, if one is left.
std::vector<std::string> TestDaemons() {
  std::vector<std::string> pids;
  // The whole argument is compared, so a syslog-ng that runs with another control socket is not
  // counted.
  const std::string wanted = std::string("--control=") + kTestControlSocketPath;
  DIR *proc = ::opendir("/proc");
  if (proc == nullptr) {
    return pids;
  }
  while (const dirent *entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    // Process directories in /proc have names made of digits only; entries such as "self" and
    // "meminfo" are passed over.
    if (pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // A process can end between the directory read and this open. The stream then fails, the loop
    // below reads nothing and the pid is skipped.
    std::ifstream cmdline("/proc/" + pid + "/cmdline");
    std::string argument;
    // The kernel ends each argument in cmdline with a zero byte, so reading up to that byte gives
    // one argument at a time, even if it contains spaces.
    while (std::getline(cmdline, argument, '\0')) {
      if (argument == wanted) {
        pids.push_back(pid);
      }
    }
  }
  ::closedir(proc);
  return pids;
}

// lstat does not follow links, so a link whose target is gone still counts as something left
// behind.
bool Exists(const std::string &path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

// The received messages, one map of fields (HOST, PROGRAM, FACILITY, LEVEL,
// MSG) each, waiting up to `patience` for the first one.
std::vector<std::map<std::string, std::string>> Received(const std::string &file,
                                                         std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::vector<std::map<std::string, std::string>> messages;
  // The deadline is looked at only after a pass, so a patience of zero still reads the file once.
  do {
    // Opened anew on each pass: a file that does not exist yet simply gives no lines, and the next
    // pass tries again.
    std::ifstream in(file);
    std::string line;
    messages.clear();
    while (std::getline(in, line)) {
      std::map<std::string, std::string> fields;
      // HOST=h PROGRAM=p FACILITY=f LEVEL=l MSG=the rest of the line
      std::istringstream words(line.substr(0, line.find(" MSG=")));
      std::string word;
      while (words >> word) {
        // The split is at the first "=": in "HOST=h" it is at 4, giving the key "HOST" and the
        // value from 5 on. A word without "=" becomes both key and value, since npos + 1 wraps to
        // 0.
        fields[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
      }
      // The message text may hold spaces and "=" signs, so it is kept out of the word loop and
      // taken whole. The marker is five characters long, hence msg + 5.
      const std::size_t msg = line.find(" MSG=");
      fields["MSG"] = msg == std::string::npos ? "" : line.substr(msg + 5);
      messages.push_back(fields);
    }
    if (!messages.empty()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return messages;
}

std::string HostName() {
  // The array starts zeroed and its last byte is withheld from the call, so the name is terminated
  // even if it had to be cut.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// The certificates are made once and shared, while each test gets its own receiver_ directory, as
// GoogleTest builds a new fixture object per test. A run needs its port first: StartReceiver or
// FreePort gives it, and Record then puts it into the setting under test.
class ConnectionTestEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new TempDir;  // NOLINT(cppcoreguidelines-owning-memory): one per suite
    ASSERT_EQ(RunCommand({kSupport + "/make_test_certs.sh", certs_->Path()}), 0);
  }
  static void TearDownTestSuite() {
    delete certs_;  // NOLINT(cppcoreguidelines-owning-memory)
    certs_ = nullptr;
  }

  // GoogleTest calls this even when an ASSERT ended the test early, so a receiver started before
  // the failure is still stopped.
  void TearDown() override {
    RunCommand({kSupport + "/receiver.sh", "stop", receiver_.Path()});
    // Whatever the answer, the test leaves no daemon and no socket behind.
    EXPECT_TRUE(TestDaemons().empty()) << "a test daemon is still running";
    EXPECT_FALSE(Exists(kTestControlSocketPath)) << "control socket left";
    EXPECT_FALSE(Exists(kTestInputSocketPath)) << "input socket left";
  }

  static std::string Cert(const std::string &name) { return certs_->File(name); }

  // Starts the receiver; returns its port.
  int StartReceiver(const std::string &ip, Transport transport, int format,
                    const std::string &cert = "server",
                    const std::string &peerVerify = "optional-untrusted") {
    // TCP and UDP port numbers are independent, so the port must be free in the protocol the
    // receiver will use. TLS runs over TCP and is looked up as such.
    const int port = FreePort(ip, transport == kUdp);
    std::vector<std::string> argv = {kSupport + "/receiver.sh",
                                     "start",
                                     receiver_.Path(),
                                     "--port",
                                     std::to_string(port),
                                     "--ip",
                                     ip,
                                     "--transport",
                                     kTransportNames[transport],
                                     "--format",
                                     format == 1 ? "ietf" : "bsd"};
    // cert and peerVerify matter for TLS alone; for the other transports they are dropped.
    if (transport == kTls) {
      argv.insert(argv.end(),
                  {"--certs", certs_->Path(), "--cert", cert, "--peer-verify", peerVerify});
    }
    // An ASSERT cannot be used in a function that returns a value. After a failure here the port
    // is still returned and the test goes on.
    EXPECT_EQ(RunCommand(argv), 0) << "receiver did not start";
    return port;
  }

  // TLS is not a transmission mode of its own: kTls sets mode 0 with SSL 1, kTcp mode 0 with SSL
  // 0, and kUdp mode 1 with SSL 0.
  static TavoSyslogSetting Record(const std::string &server, int port, Transport transport,
                                  int format, const std::string &ca) {
    TavoSyslogSetting record;
    record.ServerSet(server);
    record.PortSet(port);
    record.TransModeSet(transport == kUdp ? 1 : 0);
    record.SSLSet(transport == kTls ? 1 : 0);
    record.FormatSet(format);
    record.CertPathSet(ca);
    return record;
  }

  std::string Messages() const { return receiver_.File("messages"); }

  // Static because SetUpTestSuite runs before any fixture object exists.
  static TempDir *certs_;
  TempDir receiver_;
};

TempDir *ConnectionTestEndToEnd::certs_ = nullptr;

struct Target {
  const char *server;  // as the record holds it
  const char *ip;      // where the receiver listens
};
// Two literal addresses, one per IP version, and a name that has to be resolved first and must
// lead to the IPv4 receiver.
const Target kTargets[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}, {"localhost", "127.0.0.1"}};

// Three transports, two formats and three targets make 18 runs, all within one fixture and so in
// one receiver directory.
TEST_F(ConnectionTestEndToEnd, AReachableServerPassesAndHoldsTheParsedMessage) {
  for (const Transport transport : {kTcp, kUdp, kTls}) {
    for (const int format : {0, 1}) {
      for (const Target &target : kTargets) {
        SCOPED_TRACE(std::string(kTransportNames[transport]) + (format == 1 ? " ietf " : " bsd ") +
                     target.server);
        // The previous run's receiver and its messages must go first, or its message would be
        // counted below and the expected size of 1 would not hold.
        RunCommand({kSupport + "/receiver.sh", "stop", receiver_.Path()});
        ::unlink(Messages().c_str());
        const int port = StartReceiver(target.ip, transport, format);
        TavoSyslogSetting record = Record(target.server, port, transport, format, Cert("ca.pem"));

        EXPECT_EQ(record.SendTestLogMsg(), 0);

        auto messages = Received(Messages(), std::chrono::seconds(10));
        // This must be an ASSERT, because front() below is undefined on an empty vector. It also
        // ends the remaining combinations.
        ASSERT_FALSE(messages.empty()) << "the receiver holds no message";
        // The daemon is gone: whatever it wrote is in; a second look after a
        // while finds no second message either.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        messages = Received(Messages(), std::chrono::seconds(0));
        EXPECT_EQ(messages.size(), 1U) << "one passing test delivers one test message";
        // A field missing from the line makes at() throw, which GoogleTest reports as a failure of
        // this test.
        const auto &message = messages.front();
        EXPECT_EQ(message.at("HOST"), HostName());
        EXPECT_EQ(message.at("PROGRAM"), "System");
        EXPECT_EQ(message.at("FACILITY"), "user");
        EXPECT_EQ(message.at("LEVEL"), "info");
        // rfind with position 0 can match only at the start, so a result of 0 means the text
        // begins with this prefix. What follows the parenthesis is left open.
        EXPECT_EQ(message.at("MSG").rfind("Test message from Tavolin Syslog Client from (", 0), 0U)
            << message.at("MSG");
        EXPECT_TRUE(TestDaemons().empty()) << "a test daemon is still running";
      }
    }
  }
}

// Each cause of failure appears once per format. In the TLS rows the receiver always shows the
// "server" certificate, so only the CA file or the demand for a client certificate can make the
// test fail.
TEST_F(ConnectionTestEndToEnd, AnUnreachableOrUntrustedServerFails) {
  struct Case {
    const char *name;
    Transport transport;
    int format;
    bool receiver;  // false: nothing listens at the port
    std::string ca;
    std::string peerVerify;  // what the receiver asks of the client's certificate
  };
  // Record sets no client certificate. This mode lets such a client in, while "required-trusted"
  // makes the receiver turn it away.
  const std::string optional = "optional-untrusted";
  const Case cases[] = {
      {"closed tcp port, bsd", kTcp, 0, false, "", optional},
      {"closed tcp port, ietf", kTcp, 1, false, "", optional},
      {"tls, a CA that did not sign the server, bsd", kTls, 0, true, Cert("other-ca.pem"),
       optional},
      {"tls, a CA that did not sign the server, ietf", kTls, 1, true, Cert("other-ca.pem"),
       optional},
      {"tls, a missing CA file, bsd", kTls, 0, true, Cert("missing.pem"), optional},
      {"tls, a missing CA file, ietf", kTls, 1, true, Cert("missing.pem"), optional},
      {"tls, the server requires a client certificate, bsd", kTls, 0, true, Cert("ca.pem"),
       "required-trusted"},
      {"tls, the server requires a client certificate, ietf", kTls, 1, true, Cert("ca.pem"),
       "required-trusted"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunCommand({kSupport + "/receiver.sh", "stop", receiver_.Path()});
    ::unlink(Messages().c_str());
    // Without a receiver the port is only picked and nothing is started on it, so a connection to
    // it is refused.
    const int port = c.receiver
                         ? StartReceiver("127.0.0.1", c.transport, c.format, "server", c.peerVerify)
                         : FreePort("127.0.0.1", c.transport == kUdp);
    TavoSyslogSetting record = Record("127.0.0.1", port, c.transport, c.format, c.ca);

    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(record.SendTestLogMsg(), -1);
    if (!c.receiver) {
      // A refused connection ends the test at its first check.
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500));
    }

    // Rows without a receiver have nobody to write the file, so there is nothing to look at.
    if (c.receiver) {
      EXPECT_TRUE(Received(Messages(), std::chrono::seconds(0)).empty())
          << "the receiver took a message it should not have";
    }
    // Checked after every row, because TearDown sees only what is left after the last one and
    // could not tell which row left it.
    EXPECT_TRUE(TestDaemons().empty()) << "a test daemon is still running";
    EXPECT_FALSE(Exists(kTestControlSocketPath)) << "control socket left";
    EXPECT_FALSE(Exists(kTestInputSocketPath)) << "input socket left";
  }
}

}  // namespace
}  // namespace tavo::testing
