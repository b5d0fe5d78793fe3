// The connection test's verdict against servers that tell it apart: a
// syslog-ng receiver over TLS that takes a client without a certificate and
// one that requires a certificate (peer-verify(required-trusted)), TLS servers
// of the tests' own that misbehave (a client certificate required under
// TLS 1.3 and TLS 1.2, and on the second connection alone, another
// certificate for the second connection, a
// handshake that never ends for the second connection, handshakes of 1, 1.5
// and 2 s), a plain TCP receiver and a closed TCP port. Each case runs
// `tavo-syslog test` of the build given (so that an older build can be
// measured with the same servers) in both formats, --runs times, each run
// against a server of its own (the misbehaviours count connections), and
// prints how many runs passed, the test messages the servers received (in
// all, and the most in one run) and the median and longest time of a run.
// Nothing is asserted.
//
// Usage: verdict_cases_bench --tool PATH [--runs N]   (default 3 runs)
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "syslogng/tls_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavo::testing::RunCommand;
using tavo::testing::TempDir;
using tavo::testing::TlsServer;
using tavo::testing::TlsServerBehaviour;

const std::string kSupport = TAVO_TEST_SUPPORT_DIR;
const std::string kTestMessage = "Test message from Tavolin Syslog Client";

int CountIn(const std::string &file, const std::string &text) {
  std::ifstream in(file);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    count += line.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

// A server of one case: where it listens and how many test messages it got.
struct Server {
  int port = 0;
  std::function<int()> received;
  std::shared_ptr<void> keep;  // what must live while the case runs
};

// The tests' syslog-ng receiver.
class Receiver {
 public:
  Receiver(const std::string &transport, const std::string &certs, const std::string &peerVerify)
      : port_(tavo::testing::FreePort("127.0.0.1", false)) {
    std::vector<std::string> argv = {
        kSupport + "/receiver.sh", "start",       dir_.Path(), "--port",
        std::to_string(port_),     "--transport", transport};
    if (transport == "tls") {
      argv.insert(argv.end(), {"--certs", certs, "--peer-verify", peerVerify});
    }
    started_ = RunCommand(argv) == 0;
  }
  ~Receiver() { RunCommand({kSupport + "/receiver.sh", "stop", dir_.Path()}); }
  Receiver(const Receiver &) = delete;
  Receiver &operator=(const Receiver &) = delete;
  Receiver(Receiver &&) = delete;
  Receiver &operator=(Receiver &&) = delete;

  [[nodiscard]] int Port() const { return port_; }
  [[nodiscard]] bool Started() const { return started_; }
  [[nodiscard]] int Received() const { return CountIn(dir_.File("messages"), kTestMessage); }

 private:
  TempDir dir_;
  int port_;
  bool started_ = false;
};

struct Case {
  const char *name;
  bool tls;
  std::function<Server()> make;
};

// The exit status of `argv`, its output and errors into /dev/null; -1 when
// it could not run.
int RunQuietly(const std::vector<std::string> &argv) {
  return tavo::testing::RunCommandWithOutput(argv, "/dev/null", "/dev/null");
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  std::string tool;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--tool") {
      tool = argv[i + 1];
    } else if (option == "--runs") {
      runs = std::max(1, static_cast<int>(std::strtol(argv[i + 1], nullptr, 10)));
    }
  }
  if (tool.empty() || argc % 2 == 0) {
    std::fprintf(stderr, "usage: verdict_cases_bench --tool PATH [--runs N]\n");
    return 2;
  }
  TempDir certs;
  if (RunCommand({kSupport + "/make_test_certs.sh", certs.Path()}) != 0) {
    std::fprintf(stderr, "verdict_cases_bench: no certificates\n");
    return 1;
  }
  const auto fixture = [&](TlsServerBehaviour behaviour) {
    return [&certs, behaviour] {
      auto server = std::make_shared<TlsServer>("127.0.0.1", certs.File("server.pem"),
                                                certs.File("server.key"), behaviour);
      return Server{server->Port(), [server] { return server->Received(kTestMessage); }, server};
    };
  };
  const auto receiver = [&](const std::string &transport, const std::string &peerVerify) {
    return [&certs, transport, peerVerify] {
      auto server = std::make_shared<Receiver>(transport, certs.Path(), peerVerify);
      return Server{server->Port(), [server] { return server->Received(); }, server};
    };
  };
  TlsServerBehaviour clientCert13;
  clientCert13.requireClientCertificate = true;
  TlsServerBehaviour clientCert12 = clientCert13;
  clientCert12.maxVersion = TLS1_2_VERSION;
  TlsServerBehaviour certLater;
  certLater.requireFrom = 2;
  TlsServerBehaviour otherLater;
  otherLater.otherFrom = 2;
  otherLater.otherCertFile = certs.File("other-ca.pem");
  otherLater.otherKeyFile = certs.File("other-ca.key");
  TlsServerBehaviour stallLater;
  stallLater.delayFrom = 2;
  stallLater.delay = std::chrono::milliseconds(-1);
  TlsServerBehaviour slow1s;
  slow1s.delayFrom = 1;
  slow1s.delay = std::chrono::milliseconds(1000);
  TlsServerBehaviour slow1500 = slow1s;
  slow1500.delay = std::chrono::milliseconds(1500);
  TlsServerBehaviour slow2s = slow1s;
  slow2s.delay = std::chrono::milliseconds(2000);
  const Case cases[] = {
      {"syslog-ng tls, no client cert needed", true, receiver("tls", "optional-untrusted")},
      {"syslog-ng tls, required-trusted", true, receiver("tls", "required-trusted")},
      {"own tls server", true, fixture({})},
      {"client cert required, TLS 1.3", true, fixture(clientCert13)},
      {"client cert required, TLS 1.2", true, fixture(clientCert12)},
      {"client cert required on 2nd conn.", true, fixture(certLater)},
      {"other cert on 2nd connection", true, fixture(otherLater)},
      {"handshake stalls on 2nd conn.", true, fixture(stallLater)},
      {"handshake takes 1 s", true, fixture(slow1s)},
      {"handshake takes 1.5 s", true, fixture(slow1500)},
      {"handshake takes 2 s", true, fixture(slow2s)},
      {"syslog-ng tcp", false, receiver("tcp", "")},
      {"closed tcp port", false,
       [] {
         return Server{tavo::testing::FreePort("127.0.0.1", false), [] { return 0; }, {}};
       }},
  };
  std::printf("%-38s %-5s %7s %9s %8s %9s %8s\n", "case", "fmt", "passed", "received", "max/run",
              "median s", "max s");
  for (const Case &c : cases) {
    for (const char *format : {"bsd", "ietf"}) {
      int passed = 0;
      int most = 0;
      int total = 0;
      std::vector<double> seconds;
      for (int run = 0; run < runs; ++run) {
        const Server server = c.make();
        std::vector<std::string> command = {tool,        "test",     "--server",
                                            "127.0.0.1", "--port",   std::to_string(server.port),
                                            "--tcp",     "--format", format};
        if (c.tls) {
          command.insert(command.end(), {"--tls", "--ca", certs.File("ca.pem")});
        }
        const Clock::time_point begin = Clock::now();
        passed += RunQuietly(command) == 0 ? 1 : 0;
        seconds.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int received = server.received();
        most = std::max(most, received);
        total += received;
      }
      std::printf("%-38s %-5s %4d/%-2d %9d %8d %9.2f %8.2f\n", c.name, format, passed, runs, total,
                  most, Median(seconds), *std::max_element(seconds.begin(), seconds.end()));
      std::fflush(stdout);
    }
  }
  return 0;
}
