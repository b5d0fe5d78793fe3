// The connection test driver: start the test daemon, wait for its control
// socket, write the test message once and check over a bounded window, and
// always stop the daemon again.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "connection/connection_test.h"
#include "env/system_env.h"
#include "tavo_env.h"
#include "tavo_platform.h"
#include "tavosyslogclient.h"
#include "unique_fd.h"

namespace tavo {
namespace {

constexpr unsigned int kPauseMicroseconds = 500000;
// The test lock is tried every 10 ms for up to 4 s: a passing test holds it
// for about a second, and a test that waited longer than this could not end
// within its bound of 15 s.
constexpr unsigned int kLockPollMicroseconds = 10000;
constexpr int kLockPolls = 400;
constexpr int kControlSocketProbes = 5;
// The checks after the write: the first at once, then after pauses that grow
// from the first to the longest, until they make up the window. A server
// whose TLS handshake takes 2 s still gets its message through with room to
// spare; a refused connection ends the checks at the first one.
constexpr unsigned int kFirstCheckPause = 2000;
constexpr unsigned int kLongestCheckPause = 100000;
constexpr unsigned int kCheckWindow = 4000000;
// With TLS a delivery must still hold this much later: a server that refuses
// the session (under TLS 1.3 for want of a client certificate) does so one
// round trip after the daemon's handshake has finished and the message has
// gone out, and the daemon's account then says so.
constexpr unsigned int kTlsSettlePause = 100000;
// The checks also end this long after the write, whatever the pauses add up
// to: each statistics query may take up to its own bound of one second
// against a daemon that does not answer.
constexpr std::chrono::seconds kChecksBound{5};
constexpr int kStopRunFlags = 187;

// Connection tests share the script, one daemon and fixed socket paths, so a
// second test that started while one runs would stop the first one's daemon.
// The lock file's exclusive flock is held for the whole test. A test that
// finds it taken tries again after each of the Env's pauses, for a bounded
// time. So that a process that ends a test and starts the next at once
// cannot take the lock again and again before a waiting one looks, the
// waiting test first takes a turn: a write lock on the file's first byte
// (an open file description lock, which flock does not see). Whoever holds
// the turn is the next to take the lock; a test that finds the turn taken
// waits for it first. The file is never followed through a symbolic link.
// An invalid owner on failure, logged.
UniqueFd AcquireTestLock(Env &env, const std::string &path) {
  UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.Valid()) {
    syslog(LOG_ERR, "Fail to lock connection test");
    return lock;
  }
  struct flock turn {};
  turn.l_type = F_WRLCK;
  turn.l_whence = SEEK_SET;
  turn.l_start = 0;
  turn.l_len = 1;
  bool haveTurn = false;
  for (int poll = 0; poll <= kLockPolls; ++poll) {
    if (poll > 0) {
      env.SleepMicroseconds(kLockPollMicroseconds);
    }
    if (!haveTurn) {
      if (::fcntl(lock.Get(), F_OFD_SETLK, &turn) == 0) {
        haveTurn = true;
      } else if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
        syslog(LOG_ERR, "Fail to lock connection test");
        lock.Reset();
        return lock;
      }
    }
    if (!haveTurn) {
      continue;
    }
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) == 0) {
      // The turn passes to whoever waits next; the flock stays.
      turn.l_type = F_UNLCK;
      static_cast<void>(::fcntl(lock.Get(), F_OFD_SETLK, &turn));
      return lock;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      syslog(LOG_ERR, "Fail to lock connection test");
      lock.Reset();
      return lock;
    }
  }
  syslog(LOG_ERR, "Fail to lock connection test: another connection test held the lock for %u ms",
         kLockPolls * (kLockPollMicroseconds / 1000));
  lock.Reset();
  return lock;
}

}  // namespace

bool WaitForControlSocket(Env &env, const TestPaths &paths) {
  env.SleepMicroseconds(kPauseMicroseconds);
  for (int probe = 0; probe < kControlSocketProbes; ++probe) {
    struct stat status {};
    if (IsSocketAt(paths.controlSocket, &status)) {
      return true;
    }
    env.SleepMicroseconds(kPauseMicroseconds);
  }
  return false;
}

int SendAndCheck(Env &env, const TestPaths &paths, const TestSettings &settings) {
  if (TestLogMsgWrite(env, paths, settings.format) < 0) {
    syslog(LOG_ERR, "Fail to send test log message");
    return -1;
  }
  const bool tcp = settings.transMode == 0;
  const bool tls = tcp && settings.ssl == 1;
  const auto deadline = std::chrono::steady_clock::now() + kChecksBound;
  unsigned int paused = 0;
  unsigned int pause = kFirstCheckPause;
  bool sent = false;
  bool settling = false;  // a TLS delivery was seen at the check before
  while (true) {
    sent = TestLogStatsCheck(paths) != 0;
    const SessionAccount account = ReadSessionAccount(paths.internalLog);
    switch (DeliveryVerdict(sent, tcp, tls, account)) {
      case Delivery::kDelivered:
        if (!tls || settling) {
          return 0;
        }
        // One look more, after the settle pause, which the window does not
        // count: the message is out, only a refusal can still come.
        settling = true;
        env.SleepMicroseconds(kTlsSettlePause);
        continue;
      case Delivery::kFailed:
        syslog(LOG_ERR, "Test message not delivered: %s",
               syslogng::DestinationErrorText(account.error));
        return -1;
      case Delivery::kWaiting:
        settling = false;
        break;
    }
    if (paused >= kCheckWindow || std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    env.SleepMicroseconds(pause);
    paused += pause;
    pause = std::min(pause * 2, kLongestCheckPause);
  }
  if (sent && tls) {
    syslog(LOG_ERR, "Test message not delivered: the daemon did not verify the server in time");
  }
  return -1;  // the window is spent; logged above only for an unverified TLS session
}

// Stops the daemon; the script removes its sockets.
void StopTestDaemon(const TestPaths &paths) {
  if (QUILCExecl(paths.testScript.c_str(), kStopRunFlags, "stop", nullptr) < 0) {
    syslog(LOG_ERR, "Fail to stop test daemon");
  }
}

int RunConnectionTest(Env &env, const TestPaths &paths, const TestSettings &settings) {
  const UniqueFd lock = AcquireTestLock(env, paths.lock);
  if (!lock.Valid()) {
    return -1;
  }
  int result = -1;
  if (TestDaemonStart(env, paths, settings) < 0) {
    syslog(LOG_ERR, "Fail to start test daemon");
  } else if (!WaitForControlSocket(env, paths)) {
    syslog(LOG_ERR, "Timeout when sending syslog testing log");
  } else {
    result = SendAndCheck(env, paths, settings);
  }
  // The stop runs on every path once the start has returned, also after a
  // failed start, and never changes the result.
  StopTestDaemon(paths);
  return result;
}

}  // namespace tavo

int TavoSyslogSetting::SendTestLogMsg() {
  tavo::SystemEnv env;
  const tavo::TestSettings settings{server, port, transMode, ssl, certPath, format};
  return tavo::RunConnectionTest(env, tavo::SystemTestPaths(), settings);
}
