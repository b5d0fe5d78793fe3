// The connection test: the steps SendTestLogMsg runs, in the order it runs
// them. Each step is a function of its own so that the tests can drive it
// alone; none of them is exported from the library.
//
// The paths of the system the test works in (the test script, the daemon's
// sockets and pid file, the lock) come in one value, so that the tests can
// point a step at a directory of their own. The library itself always passes
// SystemTestPaths(), this build's fixed paths. The steps that pause, read the
// clock or the host name, or set the environment do so through the Env passed
// beside the paths; the library passes a SystemEnv.
#ifndef TAVO_CONNECTION_CONNECTION_TEST_H
#define TAVO_CONNECTION_CONNECTION_TEST_H

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "syslogng/internal_log.h"
#include "tavo_env.h"

namespace tavo {

// The configuration under test, as SendTestLogMsg takes it from the record.
// The values are passed on as they are, codes outside their ranges included;
// TestDaemonStart decides what each one means to the test script.
struct TestSettings {
  std::string server;    // address or host name of the remote server
  int port = 0;          // its port
  int transMode = 0;     // 0 TCP, every other value UDP
  int ssl = 0;           // 1 TLS, every other value plain
  std::string certPath;  // the CA file that TLS verifies the server with
  int format = 0;        // 1 IETF, every other value BSD
};

struct TestPaths {
  std::string testScript;     // run with "start" and "stop"
  std::string inputSocket;    // the daemon's UNIX-domain stream input
  std::string controlSocket;  // the daemon's control socket, in its private directory
  std::string pidFile;        // the daemon's pid file: who must answer on the socket
  std::string lock;           // held for the whole test
  // The daemon's own messages, as the test script has it write them
  // (syslogng/internal_log.h); empty: there is no such account.
  std::string internalLog;
};

// This build's fixed paths (system_test_paths.cpp).
TestPaths SystemTestPaths();

// True when `path` itself names a socket, never followed through a link; its
// status is then in `*status` (socket_probe.cpp).
bool IsSocketAt(const std::string &path, struct stat *status);

// Hands the configuration to the test script in the seven SYSLOGNG_CLIENT_*
// environment variables, runs the script with "start" and removes the seven
// variables again, on every path. Returns 0 when every variable was set and the
// script ran; -1 otherwise, having logged why. A text holding a NUL byte cannot
// be handed over whole and counts as a variable that could not be set.
// The variables are set and removed through `env`.
int TestDaemonStart(Env &env, const TestPaths &paths, const TestSettings &settings);

// Writes one test message into the daemon's input socket. Returns 0 when the
// platform's writer accepted it, -1 otherwise (logged, but for a failed socket
// creation). The time stamp and the host name come from `env`.
int TestLogMsgWrite(Env &env, const TestPaths &paths, int format);

// Whether the daemon's remote destination has sent the test message yet: asks
// the daemon for its statistics over the control socket and reads the answer
// with ReadDeliveryStats. 1 yes, 0 no, also when the check itself failed
// (logged). The control socket is trusted only when it is a socket, not a
// link, owned by root or by the effective user, and the process listening on
// it is the one the pid file names, running as root or as the effective
// user. The whole query ends within one second.
int TestLogStatsCheck(const TestPaths &paths);

// Reads the statistics (syslog-ng-ctl stats output) to its end, in whole
// lines however long. 1 when the first line that
// holds the destination's processed marker begins with it and shows a count
// above 0, and a driver line of the destination shows a written count above 0;
// 0 otherwise.
int ReadDeliveryStats(std::FILE *stats);

// What the daemon's own account says so far about its session with the
// server.
struct SessionAccount {
  bool read = false;  // the file was there, a regular file of root or of ours
  // The first error it reports, in the order of the file.
  syslogng::DestinationError error = syslogng::DestinationError::kNone;
  bool serverVerified = false;  // it verified the server's certificate
};

// Reads the account at `path` whole (up to 1 MiB). A path that is missing, a
// link, not a regular file, or owned by neither root nor the effective user
// gives an account that was not read.
SessionAccount ReadSessionAccount(const std::string &path);

enum class Delivery {
  kDelivered,  // the test message went out on a session that is good
  kWaiting,    // not yet: look again
  kFailed      // it cannot go out in this test (the account's error says why)
};

// What counts as delivered. `sent` is TestLogStatsCheck's answer (routed to
// the destination and written by its driver). Over UDP that is all there is.
// Over TCP an error in the daemon's account fails the test at once, also
// after a write (a server that closed or refused the session, e.g. for want
// of a client certificate, took nothing), and with TLS the account must also
// show that the daemon verified the server on its own session: its bsd
// driver counts a message as written before its handshake, which may still
// fail or never end.
//   sent, tcp, no TLS, nothing reported           -> kDelivered
//   not sent, tcp, "connection refused"           -> kFailed
//   sent, TLS, server verified                    -> kDelivered
//   sent, TLS, not (yet) verified                 -> kWaiting
//   sent, TLS, verified, then "connection broken" -> kFailed
//   sent, udp, whatever the account says          -> kDelivered
Delivery DeliveryVerdict(bool sent, bool tcp, bool tls, const SessionAccount &account);

// The driver's steps after the start:
// Sleeps 500000 microseconds, then probes for the control socket up to five
// times, sleeping as long after each failed probe. True as soon as a socket is
// there (a file that is no socket does not count). The pauses are `env`'s.
bool WaitForControlSocket(Env &env, const TestPaths &paths);
// Writes the one test message, then checks (TestLogStatsCheck and the
// daemon's account, DeliveryVerdict) at once and after pauses of `env` that
// grow from 2 ms to 100 ms, until the pauses make up 4 s. 0 at the first
// kDelivered (with TLS: at a kDelivered that still holds at the check after a
// settle pause of 100 ms, for a refusal one round trip after the handshake);
// -1 when the write failed (logged), at the first kFailed (logged with the
// account's reason), or when the pauses are spent (logged only when the
// message was written but its TLS session was never verified). One test
// never writes a second message: a server that is slow to answer gets the
// whole window for the first.
int SendAndCheck(Env &env, const TestPaths &paths, const TestSettings &settings);
// Runs the test script with "stop", which removes the daemon's sockets, and
// logs a failed run.
void StopTestDaemon(const TestPaths &paths);

// The whole test of SendTestLogMsg, under the test lock: start, wait for the
// control socket, one write and its checks (SendAndCheck), stop. 0 when the
// message was delivered, -1 otherwise. A test that finds the lock taken tries
// again every 10 ms (the Env's pauses) for 4 s, then fails with a log line
// saying that another test held it.
int RunConnectionTest(Env &env, const TestPaths &paths, const TestSettings &settings);

}  // namespace tavo

#endif  // TAVO_CONNECTION_CONNECTION_TEST_H
