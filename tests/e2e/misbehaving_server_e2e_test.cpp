// SendTestLogMsg over TLS against servers of our own that misbehave as
// servers in the field do: one that requires a client certificate (TLS 1.3,
// where it refuses only after the client's handshake has finished, and
// TLS 1.2), one that shows the right certificate to the first connection and
// another to the later ones, and ones whose handshake is slow or never ends
// for some connections. The test script's own check is the first connection
// and the daemon's session the second, so each case reaches the daemon's
// verdict as well as the check's. Each case runs in both formats and counts
// the test messages the server received.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <string>

#include "support/run_command.h"
#include "support/temp_dir.h"
#include "syslogng/tls_server.h"
#include "tavosyslogclient.h"

namespace tavo::testing {
namespace {

using std::chrono::milliseconds;

const std::string kSupport = TAVO_TEST_SUPPORT_DIR;
const std::string kTestMessage = "Test message from Tavolin Syslog Client";

class MisbehavingServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new TempDir;  // NOLINT(cppcoreguidelines-owning-memory): one per suite
    ASSERT_EQ(RunCommand({kSupport + "/make_test_certs.sh", certs_->Path()}), 0);
  }
  static void TearDownTestSuite() {
    delete certs_;  // NOLINT(cppcoreguidelines-owning-memory)
    certs_ = nullptr;
  }
  static std::string Cert(const std::string &name) { return certs_->File(name); }

  static TempDir *certs_;
};

TempDir *MisbehavingServerTest::certs_ = nullptr;

TEST_F(MisbehavingServerTest, OnlyADaemonSessionThatVerifiedAndWasTakenPasses) {
  struct Case {
    const char *name;
    TlsServerBehaviour behaviour;
    bool passes;
  };
  TlsServerBehaviour clientCert13;
  clientCert13.requireClientCertificate = true;
  TlsServerBehaviour clientCert12 = clientCert13;
  clientCert12.maxVersion = TLS1_2_VERSION;
  // The second connection is the daemon's: the check sees the server's
  // certificate, the daemon a self-signed one.
  TlsServerBehaviour otherCertLater;
  otherCertLater.otherFrom = 2;
  otherCertLater.otherCertFile = Cert("other-ca.pem");
  otherCertLater.otherKeyFile = Cert("other-ca.key");
  // Only the daemon's connection is refused for want of a client
  // certificate: the daemon's own account must tell.
  TlsServerBehaviour clientCertForTheDaemon;
  clientCertForTheDaemon.requireFrom = 2;
  // A handshake that never ends for the daemon.
  TlsServerBehaviour stallsForTheDaemon;
  stallsForTheDaemon.delayFrom = 2;
  stallsForTheDaemon.delay = milliseconds(-1);
  // Slow handshakes for every connection, the check's and the daemon's.
  TlsServerBehaviour slow1s;
  slow1s.delayFrom = 1;
  slow1s.delay = milliseconds(1000);
  TlsServerBehaviour slow1500ms = slow1s;
  slow1500ms.delay = milliseconds(1500);
  TlsServerBehaviour slow2s = slow1s;
  slow2s.delay = milliseconds(2000);
  const Case cases[] = {
      {"a plain server", {}, true},
      {"a client certificate required, TLS 1.3", clientCert13, false},
      {"a client certificate required, TLS 1.2", clientCert12, false},
      {"a client certificate required of the daemon alone", clientCertForTheDaemon, false},
      {"another certificate for the daemon's connection", otherCertLater, false},
      {"the daemon's handshake never ends", stallsForTheDaemon, false},
      {"each handshake takes 1 s", slow1s, true},
      {"each handshake takes 1.5 s", slow1500ms, true},
      {"each handshake takes 2 s", slow2s, true},
  };
  for (const Case &c : cases) {
    for (const int format : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (format == 1 ? ", ietf" : ", bsd"));
      int received = 0;
      {
        TlsServer server("127.0.0.1", Cert("server.pem"), Cert("server.key"), c.behaviour);
        ASSERT_TRUE(server.Valid());
        TavoSyslogSetting record;
        record.ServerSet("127.0.0.1");
        record.PortSet(server.Port());
        record.TransModeSet(0);
        record.SSLSet(1);
        record.CertPathSet(Cert("ca.pem"));
        record.FormatSet(format);

        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(record.SendTestLogMsg(), c.passes ? 0 : -1);
        // Generous: every wait of the test has its own bound.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
        received = server.Received(kTestMessage);
      }
      EXPECT_EQ(received, c.passes ? 1 : 0) << "test messages the server received";
    }
  }
}

}  // namespace
}  // namespace tavo::testing
