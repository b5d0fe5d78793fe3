// tavo-syslog's test, explain and apply against live syslog-ng receivers on
// loopback, through the library, the test script and its daemon in this
// build's private root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/free_port.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace tavo::testing {
namespace {

// The macro has to be defined by the build; the certificate script is run from this directory.
const std::string kSupport = TAVO_TEST_SUPPORT_DIR;

// A receiver running for the whole suite.
class ToolLiveTest : public ::testing::Test {
 protected:
  // The certificates are made first, because the TLS receivers are given their directory on the
  // command line. If the script fails, ASSERT_EQ returns at once and no receiver is started.
  static void SetUpTestSuite() {
    certs_ = std::make_unique<TempDir>();
    ASSERT_EQ(RunCommand({kSupport + "/make_test_certs.sh", certs_->Path()}), 0);
    tcp_ = Start({"--transport", "tcp"}, false);
    udp_ = Start({"--transport", "udp"}, true);
    tls_ = Start({"--transport", "tls", "--format", "ietf", "--certs", certs_->Path()}, false);
    // Plain TCP that expects ietf framing, so it closes the connection on input such as empty
    // lines without speaking TLS. One case below needs it to tell that apart from a TLS port.
    ietf_ = Start({"--transport", "tcp", "--format", "ietf"}, false);
    expired_ = Start({"--transport", "tls", "--certs", certs_->Path(), "--cert", "expired"}, false);
    // Differs from tls_ in asking for a client certificate, which none of the command lines here
    // supplies.
    certRequired_ = Start(
        {"--transport", "tls", "--certs", certs_->Path(), "--peer-verify", "required-trusted"},
        false);
  }

  // Goes through pointers to the static members, since a list of unique_ptr values would need
  // copies. The certificate directory goes last, when the receivers that were given its path have
  // been stopped.
  static void TearDownTestSuite() {
    for (std::unique_ptr<Receiver> *receiver :
         {&tcp_, &udp_, &tls_, &ietf_, &expired_, &certRequired_}) {
      StopReceiver(receiver);
    }
    certs_.reset();
  }

  // The udp flag has to agree with the --transport option, because it is passed on separately.
  static std::unique_ptr<Receiver> Start(const std::vector<std::string> &options, bool udp) {
    return StartReceiver(options, udp);
  }

  // Needs a receiver that was started: the pointer is null before SetUpTestSuite has filled it.
  static std::string Port(const std::unique_ptr<Receiver> &receiver) {
    return std::to_string(receiver->port);
  }
  static std::string Cert(const std::string &name) { return certs_->File(name + ".pem"); }

  // A port on loopback that nothing listens on.
  static std::string ClosedPort() { return std::to_string(FreePort("127.0.0.1", false)); }
  // TCP and UDP ports are separate number spaces, so a port free for one may be in use for the
  // other and each needs its own search.
  static std::string ClosedUdpPort() { return std::to_string(FreePort("127.0.0.1", true)); }

  // Static, because GoogleTest makes a new fixture object for every test while the receivers are
  // shared by all of them.
  static std::unique_ptr<TempDir> certs_;
  static std::unique_ptr<Receiver> tcp_;
  static std::unique_ptr<Receiver> udp_;
  static std::unique_ptr<Receiver> tls_;
  static std::unique_ptr<Receiver> ietf_;
  static std::unique_ptr<Receiver> expired_;
  static std::unique_ptr<Receiver> certRequired_;  // requires a client certificate
};

std::unique_ptr<TempDir> ToolLiveTest::certs_;
std::unique_ptr<Receiver> ToolLiveTest::tcp_;
std::unique_ptr<Receiver> ToolLiveTest::certRequired_;
std::unique_ptr<Receiver> ToolLiveTest::udp_;
std::unique_ptr<Receiver> ToolLiveTest::tls_;
std::unique_ptr<Receiver> ToolLiveTest::ietf_;
std::unique_ptr<Receiver> ToolLiveTest::expired_;

// Stages run in order and stop at the first failure. Plain TCP has four, ending in "4. connection
// test"; TLS puts the CA file, the handshake and the client certificate before it, which makes it
// "7. connection test".
TEST_F(ToolLiveTest, ExplainGivesTheVerdictAndTheFailingStage) {
  // The table is local to the test because Port() and Cert() read what SetUpTestSuite created; at
  // namespace scope they would run before it. With the wrong CA, for example, the verdict names
  // stage 5 and the last field lists 6 and 7 as not run.
  const struct {
    const char *name;
    std::vector<std::string> options;
    int status;
    std::string last;    // the verdict line
    // Matched anywhere in the output, so it can stop before a part that is not fixed here, as "(on
    // Jan  1" does with the rest of the expiry date.
    std::string reason;  // a part of the stages' lines
    std::string notRun;  // the "not run" line; empty: none
  } cases[] = {
      {"good TCP",
       {"--server", "127.0.0.1", "--port", Port(tcp_)},
       0,
       "OK: every stage passed",
       "destination d_tavo_internet: written 1, queued 0, dropped 0",
       ""},
      {"good UDP",
       {"--server", "127.0.0.1", "--port", Port(udp_), "--udp"},
       0,
       "OK: every stage passed (over UDP delivery cannot be verified)",
       "3. UDP port: passed\n   127.0.0.1 port " + Port(udp_) + ": sent; no answer came",
       ""},
      {"good TLS by name",
       {"--server", "localhost", "--port", Port(tls_), "--tls", "--ca", Cert("ca"), "--format",
        "ietf"},
       0,
       "OK: every stage passed",
       "5. TLS handshake: passed",
       ""},
      {"closed port",
       {"--server", "127.0.0.1", "--port", ClosedPort()},
       1,
       "FAILED at stage 3. TCP connection",
       "connection refused: nothing listens there",
       "not run: 4. connection test"},
      {"unresolvable name",
       {"--server", "no-such-host.invalid", "--port", "514"},
       1,
       "FAILED at stage 2. name resolution",
       "'no-such-host.invalid' does not resolve",
       "not run: 3. TCP connection, 4. connection test"},
      {"no server",
       {"--port", "514"},
       1,
       "FAILED at stage 1. settings",
       "no server is set",
       "not run: 2. name resolution, 3. TCP connection, 4. connection test"},
      {"TLS without a CA file",
       {"--server", "127.0.0.1", "--port", Port(tls_), "--tls"},
       1,
       "FAILED at stage 1. settings",
       "no CA file is set",
       "not run: 2. name resolution, 3. TCP connection, 4. CA file, 5. TLS handshake, "
       "6. client certificate, 7. connection test"},
      {"wrong CA",
       {"--server", "127.0.0.1", "--port", Port(tls_), "--tls", "--ca", Cert("other-ca")},
       1,
       "FAILED at stage 5. TLS handshake",
       "not signed by this CA file's CA (it was issued by CN = Tavo Test CA)",
       "not run: 6. client certificate, 7. connection test"},
      {"expired server certificate",
       {"--server", "127.0.0.1", "--port", Port(expired_), "--tls", "--ca", Cert("ca")},
       1,
       "FAILED at stage 5. TLS handshake",
       "the server's certificate has expired (on Jan  1",
       "not run: 6. client certificate, 7. connection test"},
      {"CA file not PEM",
       {"--server", "127.0.0.1", "--port", Port(tls_), "--tls", "--ca", Cert("not-pem")},
       1,
       "FAILED at stage 4. CA file",
       "holds no PEM certificate",
       "not run: 5. TLS handshake, 6. client certificate, 7. connection test"},
      {"server certificate as CA file",
       {"--server", "127.0.0.1", "--port", Port(tls_), "--tls", "--ca", Cert("server")},
       1,
       "FAILED at stage 4. CA file",
       "is not a CA certificate",
       "not run: 5. TLS handshake, 6. client certificate, 7. connection test"},
      {"plain TCP to a TLS port",
       {"--server", "127.0.0.1", "--port", Port(tls_)},
       1,
       "FAILED at stage 3. TCP connection",
       "speaks TLS: it closed the connection on plain text and answered a TLS hello",
       "not run: 4. connection test"},
      {"plain TCP to a port that wants octet-counted frames",
       {"--server", "127.0.0.1", "--port", Port(ietf_), "--format", "ietf"},
       0,
       "OK: every stage passed",
       "closed the connection on empty lines but does not speak TLS",
       ""},
      {"UDP to a closed port",
       {"--server", "127.0.0.1", "--port", ClosedUdpPort(), "--udp"},
       1,
       "FAILED at stage 3. UDP port",
       "port unreachable: the host answered that nothing listens there",
       "not run: 4. connection test"},
      {"numeric name",
       {"--server", "0x7f000001", "--port", Port(tcp_)},
       1,
       "FAILED at stage 1. settings",
       "ends in a number, so resolvers read it as an IPv4 address",
       "not run: 2. name resolution, 3. TCP connection, 4. connection test"},
      {"unspecified address",
       {"--server", "0.0.0.0", "--port", Port(tcp_)},
       1,
       "FAILED at stage 1. settings",
       "is the unspecified address, which names no server",
       "not run: 2. name resolution, 3. TCP connection, 4. connection test"},
      {"a server that requires a client certificate",
       {"--server", "127.0.0.1", "--port", Port(certRequired_), "--tls", "--ca", Cert("ca")},
       1,
       "FAILED at stage 6. client certificate",
       "the server requires a client certificate: it asked for one and refused the connection "
       "without it",
       "not run: 7. connection test"},
      {"TLS to a plain TCP port",
       {"--server", "127.0.0.1", "--port", Port(tcp_), "--tls", "--ca", Cert("ca")},
       1,
       "FAILED at stage 5. TLS handshake",
       "no TLS handshake",
       "not run: 6. client certificate, 7. connection test"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"explain"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    const std::string out = result.out;
    ASSERT_FALSE(out.empty());
    // The output ends in a newline at size - 1, so the search starts one before it to find the end
    // of the line above. For "a\nOK\n", of size 5, it starts at 3, finds 1, and the last line
    // begins at 2. Output of a single line gives npos and is taken from 0.
    const std::size_t lastStart = out.rfind('\n', out.size() - 2);
    EXPECT_EQ(out.substr(lastStart == std::string::npos ? 0 : lastStart + 1), c.last + "\n") << out;
    EXPECT_TRUE(Holds(out, c.reason)) << out;
    if (c.notRun.empty()) {
      EXPECT_FALSE(Holds(out, "not run:")) << out;
    } else {
      // The newlines on both sides make this a whole-line match, so a further stage at the end of
      // the list would fail it.
      EXPECT_TRUE(Holds(out, "\n" + c.notRun + "\n")) << out;
    }
  }
}

// Runs test where the case above runs explain: one line with the verdict, and on failure the stage
// and its reason in that same line.
TEST_F(ToolLiveTest, TestPrintsOkOrFailedWithItsReason) {
  const struct {
    const char *name;
    std::vector<std::string> options;
    int status;
    std::string firstLine;  // the whole line, or its start for a FAILED
  } cases[] = {
      {"receiver", {"--server", "127.0.0.1", "--port", Port(tcp_)}, 0, "OK"},
      {"TLS receiver",
       {"--server", "127.0.0.1", "--port", Port(tls_), "--tls", "--ca", Cert("ca"), "--format",
        "ietf"},
       0,
       "OK"},
      {"closed port",
       {"--server", "127.0.0.1", "--port", ClosedPort()},
       1,
       "FAILED: TCP connection: 127.0.0.1 port "},
      {"wrong CA",
       {"--server", "127.0.0.1", "--port", Port(tls_), "--tls", "--ca", Cert("other-ca")},
       1,
       "FAILED: TLS handshake: the server's certificate is not signed by this CA file's CA"},
      {"TLS to a plain TCP port",
       {"--server", "127.0.0.1", "--port", Port(tcp_), "--tls", "--ca", Cert("ca")},
       1,
       "FAILED: TLS handshake: 127.0.0.1 port " + Port(tcp_) +
           " took plain text without closing the connection"},
      {"numeric name",
       {"--server", "0x7f.0x0.0x0.0x1", "--port", Port(tcp_)},
       1,
       "FAILED: settings: the server '0x7f.0x0.0x0.0x1' ends in a number"},
      {"unspecified IPv6 address",
       {"--server", "::", "--port", Port(tcp_)},
       1,
       "FAILED: settings: the server '::' is the unspecified address"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"test"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    // If the output has no newline, find returns npos and the whole output is taken.
    const std::string first = result.out.substr(0, result.out.find('\n'));
    // A pass has to be exactly "OK". A failure is compared only as far as the expected text goes,
    // since the closed port's number is picked while the table is built and is not kept for the
    // comparison.
    if (c.status == 0) {
      EXPECT_EQ(first, c.firstLine) << result.out;
    } else {
      EXPECT_EQ(first.substr(0, c.firstLine.size()), c.firstLine) << result.out;
      EXPECT_TRUE(Holds(result.out, "\n(run 'tavo-syslog explain' with the same arguments"))
          << result.out;
    }
  }
  // The library's reasons reach the terminal under the tool's name.
  const ToolResult refused = RunTool(
      {"test", "--server", "127.0.0.1", "--port", Port(tls_), "--tls", "--ca", Cert("other-ca")});
  EXPECT_TRUE(Holds(refused.err, "tavo-syslog: Fail to start test daemon")) << refused.err;
}

// The file names a port that nothing listens on, so the first test fails. Only the --port option
// of the second can make it pass, which shows that options override the file while the server
// still comes from it.
TEST_F(ToolLiveTest, TestUsesTheFileWithTheOptionsOnTop) {
  TempDir dir;
  const std::string file = dir.File("settings");
  // Saving does not test the connection, so set accepts the closed port with status 0.
  ASSERT_EQ(RunTool({"set", file, "--server", "127.0.0.1", "--port", ClosedPort()}).status, 0);
  EXPECT_EQ(RunTool({"test", file}).out.substr(0, 6), "FAILED");
  const ToolResult fixed = RunTool({"test", file, "--port", Port(tcp_)});
  EXPECT_EQ(fixed.status, 0) << fixed.out << fixed.err;
  EXPECT_EQ(fixed.out, "OK\n");
}

// Every case starts from the same good file and makes it fail with options alone. If an apply
// saved too early, the new values would show up in the file.
TEST_F(ToolLiveTest, ApplyWithAFailingTestKeepsTheFileAndTheJob) {
  TempDir dir;
  const std::string file = dir.File("settings");
  ASSERT_EQ(
      RunTool({"set", file, "--server", "127.0.0.1", "--port", Port(tcp_), "--facilities", "kern"})
          .status,
      0);
  const std::string before = ReadFile(file);
  // The output of show ends with the job's state, so comparing it whole later covers both the
  // settings and whether the job still runs as before.
  const std::string jobBefore = RunTool({"show", file}).out;
  const struct {
    const char *name;
    std::vector<std::string> options;
  } cases[] = {
      {"closed port", {"--port", ClosedPort()}},
      {"unresolvable name", {"--server", "no-such-host.invalid"}},
      {"wrong CA", {"--port", Port(tls_), "--tls", "--ca", Cert("other-ca")}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"apply", file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_TRUE(Holds(result.out, "FAILED: the connection test did not pass")) << result.out;
    EXPECT_TRUE(Holds(result.out, file + " was not changed")) << result.out;
    EXPECT_EQ(ReadFile(file), before);
    // A temporary file left over from an abandoned save would appear in this list.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"settings"});
    EXPECT_EQ(RunTool({"show", file}).out, jobBefore);
  }
  // A failing apply of a file that does not exist yet leaves no file.
  const ToolResult fresh =
      RunTool({"apply", dir.File("new"), "--server", "127.0.0.1", "--port", ClosedPort()});
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"settings"});
}

// The client job's settings file of this build; empty when it has none.
const std::string kClientSettings = TAVO_CLIENT_SETTINGS_FILE;

// Restores a file's content, or its absence, when the test ends.
class FileKeeper {
 public:
  // Has to be created before the first write to the file. Whether the file existed is recorded
  // separately, because empty content alone could not tell an empty file from a missing one.
  explicit FileKeeper(std::string path) : path_(std::move(path)) {
    existed_ = ::access(path_.c_str(), F_OK) == 0;
    content_ = ReadFile(path_);
  }
  // Runs on every way out of the test, including the early return of a failed ASSERT, so the
  // client job's own file does not keep the test's settings.
  ~FileKeeper() {
    if (existed_) {
      WriteFile(path_, content_);
    } else {
      ::unlink(path_.c_str());
    }
  }
  // A copy would restore the file when it was destroyed, perhaps in the middle of the test, and
  // the original would do it again.
  FileKeeper(const FileKeeper &) = delete;
  FileKeeper &operator=(const FileKeeper &) = delete;

 private:
  std::string path_;
  bool existed_ = false;
  std::string content_;
};

// A passing test saves and restarts the job. The settings go into the client
// job's own file when the build has one, so that the restarted job can run;
// whether it did, the job's state tells, and apply must say the same.
TEST_F(ToolLiveTest, ApplyWithAPassingTestSavesAndRestarts) {
  TempDir dir;
  const std::string file = kClientSettings.empty() ? dir.File("settings") : kClientSettings;
  // Declared after dir and therefore destroyed before it, so the file is put back or removed while
  // the temporary directory still exists.
  const FileKeeper keeper(file);
  // The file starts with a closed port, so the receiver's port can get into it only through apply.
  ASSERT_EQ(RunTool({"set", file, "--server", "127.0.0.1", "--port", ClosedPort()}).status, 0);
  // The result is not looked at; the check on the next line is what settles that the job is
  // stopped. A job found running later was therefore started by apply.
  RunTool({"service", "stop"});
  ASSERT_TRUE(Holds(RunTool({"show", file}).out, "job: stopped\n"));

  const ToolResult result = RunTool({"apply", file, "--port", Port(tcp_), "--format", "ietf"});
  const ToolResult show = RunTool({"show", file});
  EXPECT_TRUE(Holds(show.out, "port: " + Port(tcp_) + "\n")) << show.out;
  EXPECT_TRUE(Holds(show.out, "format: ietf\n")) << show.out;
  // The state that show reports decides which answer is right. Apply may say OK only if the job
  // runs; otherwise it has to exit with 1 and still say that the file was saved.
  if (Holds(show.out, "job: running\n")) {
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "OK: the connection test passed, " + file +
                              " was saved and the client job restarted; its destination is "
                              "connected\n");
  } else {
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_TRUE(Holds(result.out, "the connection test passed and " + file +
                                      " was saved, but the client job did not restart"))
        << result.out;
  }
  // With the job's own settings file in use, a job that does not come up is a failure and not just
  // the other accepted outcome.
  if (!kClientSettings.empty()) {
    EXPECT_TRUE(Holds(show.out, "job: running\n")) << "the job did not run with good settings";
  }
  // Stops the job before keeper restores the file, so it does not go on running with settings that
  // point at this suite's receiver.
  EXPECT_EQ(RunTool({"service", "stop"}).status, 0);
}

}  // namespace
}  // namespace tavo::testing
