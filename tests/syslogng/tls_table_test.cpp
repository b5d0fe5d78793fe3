// The TLS check's certificate table: the test script's check (tavo-syslogng
// tls-verify) and explain accept and refuse the same certificates. Each row
// is judged by the shared check in process, with the name the certificate
// must carry given apart from the address connected to (so that a name that
// does not resolve can be tried); a row whose name resolves is also judged by
// the helper's command, by the helper program and by explain, which must all
// give the same verdict.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "command_io.h"
#include "support/free_port.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "syslogng/tls/tls_check.h"
#include "tcp_connect.h"
#include "tls_server.h"
#include "tool/tool_run.h"

namespace tavo::testing {
namespace {

// Brings up real TLS servers on loopback and compares the verdicts of the certificate check and of
// the programs built on it. The suite makes its certificates once, and the tests pick them by base
// name through Cert() and Key(). Most cases start a TlsServer, then hand its port to VerifyServer
// over an open connection, to HelperVerify or to explain, each of which reports in its own form.
// Messages are compared word for word, so a change of wording in the check has to be made here
// too. The bound below covers connecting and the handshake together, since both calls get the same
// deadline.
constexpr std::chrono::milliseconds kBound{5000};

class TlsTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory has to exist before the script runs, as the script gets its path as the place
    // to write to. A script that exits with anything but 0 is a fatal failure here, before any
    // server is started with missing files.
    certs_ = std::make_unique<TempDir>();
    ASSERT_EQ(RunCommand({std::string(TAVO_TEST_SUPPORT_DIR) + "/make_tls_table_certs.sh",
                          certs_->Path()}),
              0);
  }
  // Lets go of the directory when the suite ends instead of leaving it to the destruction of
  // static objects at exit.
  static void TearDownTestSuite() { certs_.reset(); }

  // CA files and server certificates are both named this way: Cert("wildcard") is wildcard.pem in
  // the suite's directory and Key("wildcard") the wildcard.key beside it. Only the path is formed,
  // so a misspelt name shows up later, when a server is not Valid() or a check gives another
  // reason.
  static std::string Cert(const std::string &name) { return certs_->File(name + ".pem"); }
  static std::string Key(const std::string &name) { return certs_->File(name + ".key"); }

  // Static because googletest makes a new fixture object for each test, while the certificates are
  // to be made once for the suite.
  static std::unique_ptr<TempDir> certs_;
};

std::unique_ptr<TempDir> TlsTableTest::certs_;

// The status starts at -1, which is neither of the two values the tests expect (0 accepted, 1
// refused), so an answer that was never filled in cannot pass for a verdict.
struct HelperAnswer {
  int status = -1;
  std::string err;
};

// The helper's tls-verify, in process, as the program runs it.
HelperAnswer HelperVerify(const std::string &server, int port, const std::string &ca) {
  std::ostringstream out;
  std::ostringstream err;
  // The callback answers std::nullopt whatever it is asked, so the outcome rests on the arguments
  // alone. Standard output is caught but not handed on; the tests compare the status and the whole
  // of standard error.
  helper::CommandIo io{out, err, [](const std::string &) { return std::nullopt; }};
  HelperAnswer answer;
  // The arguments are those of a command line, hence the port as text. No --timeout-ms is given,
  // so the command's own bound applies.
  answer.status = helper::TlsVerifyCommand(
      {"--server", server, "--port", std::to_string(port), "--ca-file", ca}, io);
  answer.err = err.str();
  return answer;
}

// The line of explain's stage that judged the certificate: the handshake's,
// or the CA file's when that stage stopped it.
std::string ExplainVerdict(const std::string &server, int port, const std::string &ca) {
  const ToolResult result =
      RunTool({"explain", "--server", server, "--port", std::to_string(port), "--tls", "--ca", ca});
  // Searched from the handshake back to the connection, so the latest stage with a verdict wins.
  // The line feed added to each makes the match reach the end of the line: "passed" with more text
  // behind it does not count.
  for (const char *line : {"5. TLS handshake: passed", "5. TLS handshake: FAILED",
                           "4. CA file: FAILED", "3. TCP connection: FAILED"}) {
    if (Holds(result.out, std::string(line) + "\n")) {
      return line;
    }
  }
  // The whole output becomes the value, so that the failed comparison in the caller prints what
  // explain really said.
  return "no verdict in: " + result.out;
}

TEST_F(TlsTableTest, TheScriptsCheckAndExplainJudgeAlike) {
  const struct {
    const char *name;
    const char *cert;    // the server's certificate (and key)
    const char *ca;      // the CA file
    const char *listen;  // the server's address
    const char *peer;    // the name or address the certificate must carry
    // The programs take one --server for both connecting and checking the name, so they can judge
    // a row only if its name leads to the server. The host.example.test rows are therefore left to
    // the in-process check, and the localhost rows need localhost to resolve to 127.0.0.1.
    bool resolves;       // `peer` resolves to `listen`: the programs can judge too
    bool verified;
    // These are OpenSSL's own texts for verification errors, taken over unchanged by the check. A
    // name and an address fail with different ones: "hostname mismatch" for localhost, "IP address
    // mismatch" for 127.0.0.1.
    const char *reason;  // the helper's reason for a refusal
  } cases[] = {
      {"a wildcard name", "wildcard", "ca", "127.0.0.1", "host.example.test", false, true, ""},
      {"a wildcard is for one label only", "wildcard", "ca", "127.0.0.1", "a.host.example.test",
       false, false, "hostname mismatch"},
      {"a wildcard certificate for another name", "wildcard", "ca", "127.0.0.1", "localhost", true,
       false, "hostname mismatch"},
      {"a partial wildcard", "partial", "ca", "127.0.0.1", "foo.example.test", false, false,
       "hostname mismatch"},
      {"an IP in the CN only, no subjectAltName", "ip-cn", "ca", "127.0.0.1", "127.0.0.1", true,
       false, "IP address mismatch"},
      {"a name against IP subjectAltNames only", "ip-san", "ca", "127.0.0.1", "localhost", true,
       false, "hostname mismatch"},
      {"an IPv4 subjectAltName", "ip-san", "ca", "127.0.0.1", "127.0.0.1", true, true, ""},
      {"an IPv6 subjectAltName", "ip-san", "ca", "::1", "::1", true, true, ""},
      {"a name subjectAltName", "server", "ca", "127.0.0.1", "localhost", true, true, ""},
      {"an expired certificate", "expired", "ca", "127.0.0.1", "127.0.0.1", true, false,
       "certificate has expired"},
      {"a certificate of another CA", "other-server", "ca", "127.0.0.1", "127.0.0.1", true, false,
       "unable to get local issuer certificate"},
      {"the CA alone is no trust in another", "server", "other-ca", "127.0.0.1", "127.0.0.1", true,
       false, "unable to get local issuer certificate"},
      {"a bundle holding the right CA among others", "server", "bundle", "127.0.0.1", "localhost",
       true, true, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server(c.listen, Cert(c.cert), Key(c.cert));
    // A fatal failure ends the whole test, not just this row, so the rows after it are not judged.
    ASSERT_TRUE(server.Valid());
    const std::string ca = Cert(c.ca);

    // The shared check in process, the name apart from the address.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    const UniqueFd connection = helper::ConnectTcp(c.listen, server.Port(), deadline);
    ASSERT_TRUE(connection.Valid());
    const syslogng::TlsResult shared =
        syslogng::VerifyServer(connection.Get(), c.peer, ca, deadline);
    EXPECT_EQ(shared.Verified(), c.verified) << shared.reason;
    if (!c.verified) {
      // The outcome tells a refused certificate from a handshake that never came about, which
      // would also leave Verified() false.
      EXPECT_EQ(shared.outcome, syslogng::TlsOutcome::kNotAccepted);
      EXPECT_EQ(shared.reason, c.reason);
    }
    if (!c.resolves) {
      continue;
    }

    const HelperAnswer helper = HelperVerify(c.peer, server.Port(), ca);
    EXPECT_EQ(helper.status, c.verified ? 0 : 1) << helper.err;
    // The whole of standard error is compared: nothing at all for an accepted certificate, and for
    // the expired one "TLS: the server's certificate was not accepted: certificate has expired"
    // with a line feed.
    EXPECT_EQ(helper.err, c.verified
                              ? std::string()
                              : std::string("TLS: the server's certificate was not accepted: ") +
                                    c.reason + "\n");
    // Here the built program runs as a process of its own, which also covers its way from main to
    // the command. Only its exit status is compared.
    EXPECT_EQ(RunCommand({TAVO_SYSLOGNG_HELPER_PATH, "tls-verify", "--server", c.peer, "--port",
                          std::to_string(server.Port()), "--ca-file", ca}),
              c.verified ? 0 : 1);
    EXPECT_EQ(ExplainVerdict(c.peer, server.Port(), ca),
              c.verified ? "5. TLS handshake: passed" : "5. TLS handshake: FAILED");
  }
}

TEST_F(TlsTableTest, AServerThatRequiresAClientCertificateFails) {
  TlsServerBehaviour required13;
  required13.requireClientCertificate = true;
  // Copied from the TLS 1.3 variant and then capped, so the two differ in the protocol version
  // alone. The uncapped one gets the library's highest version, so its expectations need an
  // OpenSSL that speaks TLS 1.3.
  TlsServerBehaviour required12 = required13;
  required12.maxVersion = TLS1_2_VERSION;
  TlsServerBehaviour asks13;
  asks13.askClientCertificate = true;
  TlsServerBehaviour asks12 = asks13;
  asks12.maxVersion = TLS1_2_VERSION;
  const struct {
    const char *name;
    TlsServerBehaviour behaviour;
    syslogng::TlsOutcome outcome;
    // The refusals end in OpenSSL's name for the alert received. "sslv3 alert handshake failure"
    // is its name for that alert under later versions too and does not mean that SSL 3 was spoken.
    const char *clientLine;  // the first line explain prints about it
  } cases[] = {
      {"required, TLS 1.3: refused after the client's Finished", required13,
       syslogng::TlsOutcome::kClientCertificateRequired,
       "the server requires a client certificate: it asked for one and refused the connection "
       "without it (tlsv13 alert certificate required)"},
      {"required, TLS 1.2: refused in the handshake", required12,
       syslogng::TlsOutcome::kClientCertificateRequired,
       "the server requires a client certificate: it asked for one and refused the connection "
       "without it (sslv3 alert handshake failure)"},
      {"asked for, not required, TLS 1.3", asks13, syslogng::TlsOutcome::kVerified,
       "the server asked for a client certificate and accepted the connection without one"},
      {"asked for, not required, TLS 1.2", asks12, syslogng::TlsOutcome::kVerified,
       "the server asked for a client certificate and accepted the connection without one"},
      {"not asked for",
       {},
       syslogng::TlsOutcome::kVerified,
       "the server does not ask for a client certificate"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server("127.0.0.1", Cert("server"), Key("server"), c.behaviour);
    ASSERT_TRUE(server.Valid());
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    const UniqueFd connection = helper::ConnectTcp("127.0.0.1", server.Port(), deadline);
    ASSERT_TRUE(connection.Valid());
    // Under TLS 1.3 the client's side of the handshake is complete before the server has judged
    // the missing certificate, so the refusal arrives only afterwards. A check that stopped at its
    // finished handshake would report kVerified in the first row.
    const syslogng::TlsResult result =
        syslogng::VerifyServer(connection.Get(), "localhost", Cert("ca"), deadline);
    EXPECT_EQ(result.outcome, c.outcome) << result.reason;
    // Has to be fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(result.clientCertificateLines.empty());
    EXPECT_EQ(result.clientCertificateLines.front(), c.clientLine);

    const bool refused = c.outcome == syslogng::TlsOutcome::kClientCertificateRequired;
    const HelperAnswer helper = HelperVerify("localhost", server.Port(), Cert("ca"));
    // Being asked for a certificate is no failure: the helper exits with 0 and prints nothing as
    // long as the server goes on without one.
    EXPECT_EQ(helper.status, refused ? 1 : 0);
    EXPECT_EQ(helper.err, refused ? "TLS: the server requires a client certificate, which these "
                                    "settings cannot give: the server must accept clients "
                                    "without one\n"
                                  : "");
    if (refused) {
      const ToolResult explain =
          RunTool({"explain", "--server", "localhost", "--port", std::to_string(server.Port()),
                   "--tls", "--ca", Cert("ca")});
      // The server's certificate itself was accepted, so stage 5 passes and the refusal is charged
      // to stage 6. Stage 7 must then be listed as not run.
      EXPECT_TRUE(Holds(explain.out, "5. TLS handshake: passed\n")) << explain.out;
      EXPECT_TRUE(Holds(explain.out,
                        "6. client certificate: FAILED\n   " + std::string(c.clientLine) + "\n"))
          << explain.out;
      EXPECT_TRUE(Holds(explain.out, "not run: 7. connection test\n")) << explain.out;
    }
  }
}

TEST_F(TlsTableTest, CaFilesTheHandshakeNeverSees) {
  // A working server with a good certificate, so that only the CA file can be the cause of a
  // failure. Both cases share it.
  TlsServer server("127.0.0.1", Cert("server"), Key("server"));
  ASSERT_TRUE(server.Valid());
  const struct {
    const char *name;
    std::string ca;
    std::string helperErr;
  } cases[] = {
      {"a CA file that is no PEM", Cert("not-pem"), "CA file: holds no PEM certificate\n"},
      {"the server's own certificate as the CA file", Cert("server"),
       "CA file: certificate 1 (CN = localhost) is not a CA certificate (it has no "
       "basicConstraints CA:TRUE); it may be the server's own certificate: use the certificate "
       "of the CA that signed the server's certificate\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const HelperAnswer helper = HelperVerify("127.0.0.1", server.Port(), c.ca);
    EXPECT_EQ(helper.status, 1);
    // The message begins with "CA file:" and not with "TLS:", which shows that the file was turned
    // down before any handshake.
    EXPECT_EQ(helper.err, c.helperErr);
    // ExplainVerdict looks for the handshake's lines first, so this answer also means that explain
    // printed neither of them.
    EXPECT_EQ(ExplainVerdict("127.0.0.1", server.Port(), c.ca), "4. CA file: FAILED");
  }
}

TEST_F(TlsTableTest, NoHandshakeWithAClosedPortOrASilentServer) {
  // A closed loopback port.
  const int closed = FreePort("127.0.0.1", false);
  // Nothing listens on the port, so the connection is refused at once. The text differs from that
  // of the timeout below, which keeps the two causes apart.
  const HelperAnswer refused = HelperVerify("127.0.0.1", closed, Cert("ca"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "TLS: no handshake with the server (connection failed or refused)\n");

  // A server that accepts and never answers: the bound is for the whole
  // handshake.
  int port = 0;
  // Nobody calls accept, but the kernel completes TCP connections into the backlog, so connecting
  // succeeds and only the TLS handshake gets no answer. The socket has to stay open until the
  // command returns; once closed, it would give the refused case again.
  const UniqueFd silent = ListenOnLoopback("127.0.0.1", &port);
  ASSERT_TRUE(silent.Valid());
  std::ostringstream out;
  std::ostringstream err;
  helper::CommandIo io{out, err, [](const std::string &) { return std::nullopt; }};
  // Called directly because HelperVerify passes no --timeout-ms. The 300 comes back in the
  // message, which proves that the given bound was the one that ran out.
  EXPECT_EQ(helper::TlsVerifyCommand({"--server", "127.0.0.1", "--port", std::to_string(port),
                                      "--ca-file", Cert("ca"), "--timeout-ms", "300"},
                                     io),
            1);
  EXPECT_EQ(err.str(), "TLS: no handshake with the server within 300 ms\n");
}

}  // namespace
}  // namespace tavo::testing
