// What counts as delivered: the destination's counters and the daemon's own
// account of its session with the server.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "connection/connection_test.h"
#include "syslogng/internal_log.h"
#include "unique_fd.h"

namespace tavo {
namespace {

// One test's account is a few dozen lines; more is not one of ours.
constexpr std::size_t kMaxAccountBytes = 1 << 20;

// The whole file at `path`, when it is a regular file of root or of the
// effective user that a link does not lead to. Opening does not block on a
// FIFO.
bool ReadOwnFile(const std::string &path, std::string *text) {
  const UniqueFd file(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat status {};
  if (!file.Valid() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      (status.st_uid != 0 && status.st_uid != ::geteuid())) {
    return false;
  }
  std::array<char, 4096> buffer{};
  text->clear();
  while (text->size() < kMaxAccountBytes) {
    const ssize_t got = ::read(file.Get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      break;
    }
    text->append(buffer.data(), static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

SessionAccount ReadSessionAccount(const std::string &path) {
  SessionAccount account;
  std::string text;
  if (path.empty() || !ReadOwnFile(path, &text)) {
    return account;
  }
  account.read = true;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A last line without its line feed may still be being written; it is
    // read again at the next look.
    if (end == std::string_view::npos) {
      break;
    }
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::string_view message = syslogng::AccountMessage(line);
    if (account.error == syslogng::DestinationError::kNone) {
      account.error = syslogng::ClassifyInternalMessage(message);
    }
    account.serverVerified = account.serverVerified || syslogng::ShowsVerifiedServer(message);
  }
  return account;
}

Delivery DeliveryVerdict(bool sent, bool tcp, bool tls, const SessionAccount &account) {
  if (!tcp) {
    return sent ? Delivery::kDelivered : Delivery::kWaiting;
  }
  if (account.error != syslogng::DestinationError::kNone) {
    return Delivery::kFailed;
  }
  if (!sent || (tls && !account.serverVerified)) {
    return Delivery::kWaiting;
  }
  return Delivery::kDelivered;
}

}  // namespace tavo
