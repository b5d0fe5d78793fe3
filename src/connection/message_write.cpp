// The connection test's one message: made from the local time, the host name
// and the device's external address, and written into the test daemon's
// input socket by the platform's syslog writer.
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "connection/connection_test.h"
#include "tavo_env.h"
#include "tavo_platform.h"
#include "unique_fd.h"

namespace tavo {
namespace {

constexpr int kFacilityUser = 1;
constexpr int kSeverityInfo = 6;
constexpr char kAppName[] = "System";
constexpr char kTimestampFormat[] = "%Y-%m-%dT%H:%M:%S";

// The external address text, which the platform allocates and we release.
struct FreeText {
  void operator()(char *text) const { std::free(text); }
};
using ExternalAddress = std::unique_ptr<char, FreeText>;

// The current local time, e.g. "2026-12-23T16:42:37"; the buffer is left as
// it was when the time cannot be broken down.
void FormatTimestamp(Env &env, char (&buffer)[1024]) {
  const std::time_t now = env.Now();
  std::tm local{};
  if (env.LocalTime(now, &local)) {
    std::strftime(buffer, sizeof buffer, kTimestampFormat, &local);
  }
}

// Connects `socket` to the UNIX-domain stream socket at `path`. On failure
// returns false with errno set.
bool ConnectTo(int socket, const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit the address with its NUL; a longer one would name
  // another socket.
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int result = -1;
  do {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    result = ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address);
  } while (result < 0 && errno == EINTR);
  return result == 0;
}

}  // namespace

int TestLogMsgWrite(Env &env, const TestPaths &paths, int format) {
  char timestamp[1024] = {};
  char hostname[1024] = {};
  char message[1024] = {};

  SyslogSocketRecord record{};
  record.format = format;
  record.facility = kFacilityUser;
  record.severity = kSeverityInfo;
  record.appName = kAppName;
  record.reserved = 0;

  FormatTimestamp(env, timestamp);
  record.timestamp = timestamp;

  // One byte is kept back so that a truncated name still ends with a NUL.
  if (!env.HostName(hostname, sizeof hostname - 1)) {
    syslog(LOG_ERR, "Fail to get host name.");
    return -1;
  }
  record.hostname = hostname;

  const ExternalAddress address(TAVOExternalIPGet());
  if (!address) {
    syslog(LOG_ERR, "Fail to get External IP.");
  }
  std::snprintf(message, sizeof message, "Test message from Tavolin Syslog Client from (%s)",
                address ? address.get() : "");
  record.message = message;

  const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) {
    return -1;
  }
  if (!ConnectTo(socket.Get(), paths.inputSocket)) {
    syslog(LOG_ERR, "Error connecting to target server: %s\n", std::strerror(errno));
    return -1;
  }
  if (TAVOSyslogSocketWrite(socket.Get(), &record) < 0) {
    syslog(LOG_ERR, "Fail to write socket");
    return -1;
  }
  return 0;
}

}  // namespace tavo
