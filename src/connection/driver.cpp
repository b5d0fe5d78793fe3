// The connection test driver: start the test daemon, wait for its control
// socket, write and check up to five times, and always stop the daemon again.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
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
constexpr int kControlSocketProbes = 5;
constexpr int kSendAttempts = 5;
constexpr int kStopRunFlags = 187;

// Connection tests share the script, one daemon and fixed socket paths, so a
// second test that started while one runs would stop the first one's daemon.
// The lock file's exclusive lock is held for the whole test; a second test
// waits for it. The file is never followed through a symbolic link.
UniqueFd AcquireTestLock(const std::string &path) {
  UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.Valid()) {
    return lock;
  }
  int result = -1;
  do {
    result = ::flock(lock.Get(), LOCK_EX);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    lock.Reset();
  }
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
  for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
    if (TestLogMsgWrite(env, paths, format) < 0) {
      syslog(LOG_ERR, "Fail to send test log message");
      return -1;
    }
    if (TestLogStatsCheck(paths) != 0) {
      return 0;
    }
  }
  return -1;  // nothing sent after five attempts; not logged
}

// Stops the daemon. The control socket is removed only after a stop that
// worked; after a failed one it is left for whoever looks into it.
void StopTestDaemon(const TestPaths &paths) {
  if (QUILCExecl(paths.testScript.c_str(), kStopRunFlags, "stop", nullptr) < 0) {
    syslog(LOG_ERR, "Fail to stop test daemon");
    return;
  }
  unlink(paths.controlSocket.c_str());
}

int RunConnectionTest(Env &env, const TestPaths &paths, const TestSettings &settings) {
  const UniqueFd lock = AcquireTestLock(paths.lock);
  if (!lock.Valid()) {
    syslog(LOG_ERR, "Fail to lock connection test");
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
