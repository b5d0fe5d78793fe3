// The connection test driver: start the test daemon, wait for its control
// socket, write and check up to five times, and always stop the daemon again.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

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
constexpr int kSendAttempts = 5;
// The checks of one message: the statistics answer within a millisecond,
// often before the daemon has taken the message from its input and sent it
// on, so a message is checked up to ten times, 2 ms apart, before the next is
// written.
constexpr int kChecksPerMessage = 10;
constexpr unsigned int kCheckPauseMicroseconds = 2000;
// Writing and checking end within this time (and one query more): each query
// may take up to its own bound of one second, against a daemon that does not
// answer.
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

int SendAndCheck(Env &env, const TestPaths &paths, int format) {
  const auto deadline = std::chrono::steady_clock::now() + kChecksBound;
  for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
    if (std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    if (TestLogMsgWrite(env, paths, format) < 0) {
      syslog(LOG_ERR, "Fail to send test log message");
      return -1;
    }
    for (int check = 0; check < kChecksPerMessage; ++check) {
      if (check > 0 && std::chrono::steady_clock::now() >= deadline) {
        return -1;
      }
      if (check > 0) {
        env.SleepMicroseconds(kCheckPauseMicroseconds);
      }
      if (TestLogStatsCheck(paths) != 0) {
        return 0;
      }
    }
  }
  return -1;  // nothing sent after five attempts; not logged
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
    result = SendAndCheck(env, paths, settings.format);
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
