// The control socket client: connect, check the peer, write the command and
// read the answer to its end marker, every wait on poll(2) against one
// monotonic deadline.
#include "syslogng/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "unique_fd.h"

namespace tavo::syslogng {
namespace {

using Clock = std::chrono::steady_clock;

// A full listen queue answers a non-blocking connect with EAGAIN; the
// connect is tried again after this pause.
constexpr int kConnectRetryMs = 5;

// Milliseconds left until `deadline`, 0 once it has passed; rounded up, so
// that a poll never wakes just before the deadline only to find time left.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) {
    return 0;
  }
  // With 4.2 ms left this gives 5, so a result of 0 means only that the deadline has passed, which
  // is how the callers read it.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Waits for `events` on `fd` until `deadline`: true when they came, false on
// the deadline or an error (`*result` says which).
bool WaitFor(int fd, short events, Clock::time_point deadline, ControlResult *result) {
  for (;;) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0) {
      *result = ControlResult::kTimedOut;
      return false;
    }
    pollfd ready{fd, events, 0};
    const int count = ::poll(&ready, 1, left);
    // poll also reports POLLERR and POLLHUP, which were not asked for; they count as ready here,
    // and the send or recv that follows finds out what happened.
    if (count > 0) {
      return true;
    }
    // An interrupted or expired poll goes round again, where the time left is worked out afresh,
    // so signals cannot stretch the wait.
    if (count < 0 && errno != EINTR) {
      *result = ControlResult::kFailed;
      return false;
    }
  }
}

// Leaves the connected descriptor in `socket`; kAnswered means no more here than that the
// connection stands.
ControlResult Connect(const std::string &path, Clock::time_point deadline, UniqueFd *socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its closing NUL, and a NUL inside it would name a different
  // socket than the caller asked for.
  if (path.empty() || path.size() >= sizeof address.sun_path ||
      path.find('\0') != std::string::npos) {
    return ControlResult::kNoSocket;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  // Non-blocking, since a blocking connect could wait on a full listen queue beyond the deadline.
  socket->Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket->Valid()) {
    return ControlResult::kFailed;
  }
  for (;;) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (::connect(socket->Get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) ==
        0) {
      return ControlResult::kAnswered;
    }
    switch (errno) {
      case EINTR:
        continue;
      case EAGAIN: {
        const int left = MillisecondsLeft(deadline);
        if (left == 0) {
          return ControlResult::kTimedOut;
        }
        // poll without descriptors is a plain sleep, cut to the time left: with 3 ms to go it
        // sleeps 3, not 5.
        static_cast<void>(::poll(nullptr, 0, left < kConnectRetryMs ? left : kConnectRetryMs));
        continue;
      }
      // These errors mean that the path leads to no stream socket that takes our connection, as
      // opposed to a failure of the socket calls themselves.
      case ENOENT:
      case ENOTDIR:
      case ECONNREFUSED:
      case EACCES:
      case ELOOP:
      case ENOTSOCK:
      case EPROTOTYPE:
        return ControlResult::kNoSocket;
      default:
        return ControlResult::kFailed;
    }
  }
}

// The credentials come from the kernel, not from anything the peer sends, and `accept` alone
// decides whether they are the right ones.
ControlResult CheckPeer(int fd, const std::function<bool(const ControlPeer &)> &accept) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return ControlResult::kFailed;
  }
  return accept(ControlPeer{credentials.pid, credentials.uid, credentials.gid})
             ? ControlResult::kAnswered
             : ControlResult::kPeerRefused;
}

ControlResult Send(int fd, std::string_view command, Clock::time_point deadline) {
  ControlResult result = ControlResult::kAnswered;
  while (!command.empty()) {
    if (!WaitFor(fd, POLLOUT, deadline, &result)) {
      return result;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; without it SIGPIPE would by default
    // end the whole process.
    const ssize_t sent = ::send(fd, command.data(), command.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return errno == EPIPE || errno == ECONNRESET ? ControlResult::kClosed
                                                   : ControlResult::kFailed;
    }
    // send may take only part of the command; the rest goes out in the next round under the same
    // deadline.
    command.remove_prefix(static_cast<std::size_t>(sent));
  }
  return ControlResult::kAnswered;
}

// Reads lines until the end marker; each is handed to `line` whole.
ControlResult Receive(int fd, Clock::time_point deadline,
                      const std::function<void(std::string_view)> &line) {
  std::string pending;
  std::size_t total = 0;
  char buffer[16384];
  ControlResult result = ControlResult::kAnswered;
  for (;;) {
    if (!WaitFor(fd, POLLIN, deadline, &result)) {
      return result;
    }
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return errno == ECONNRESET ? ControlResult::kClosed : ControlResult::kFailed;
    }
    // The peer closed before the end marker, so the answer is incomplete even if whole lines have
    // already been handed on.
    if (got == 0) {
      return ControlResult::kClosed;
    }
    total += static_cast<std::size_t>(got);
    // Counts every byte received, line feeds and marker included, and is tested before the bytes
    // are stored.
    if (total > kControlMaxAnswer) {
      return ControlResult::kTooLong;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end = pending.find('\n'); end != std::string::npos;
         end = pending.find('\n', start)) {
      const std::string_view whole(pending.data() + start, end - start);
      // A line holding a single dot ends the answer; it is not handed on, and whatever follows it
      // in the buffer is dropped.
      if (whole == ".") {
        return ControlResult::kAnswered;
      }
      // The added 1 is the line feed, which counts towards the limit.
      if (whole.size() + 1 > kControlMaxLine) {
        return ControlResult::kTooLong;
      }
      // The view points into `pending` and holds only during the call, so a callback that keeps
      // the line must copy it.
      line(whole);
      start = end + 1;
    }
    // Keeps just the unfinished line: after "a=1\nb=" the line a=1 has been handed on and "b="
    // waits for the next read.
    pending.erase(0, start);
    // An unfinished line is refused as soon as it can no longer fit, without waiting for its line
    // feed.
    if (pending.size() + 1 > kControlMaxLine) {
      return ControlResult::kTooLong;
    }
  }
}

}  // namespace

// One deadline, fixed at the start, covers all the steps, so a slow connect leaves less time for
// the answer. Lines reach `line` as they arrive, so the caller may have seen some of them when the
// result is not kAnswered.
ControlResult ControlQuery(const std::string &path, std::string_view command,
                           std::chrono::milliseconds timeout,
                           const std::function<bool(const ControlPeer &)> &accept,
                           const std::function<void(std::string_view)> &line) {
  const Clock::time_point deadline = Clock::now() + timeout;
  UniqueFd socket;
  ControlResult result = Connect(path, deadline, &socket);
  if (result != ControlResult::kAnswered) {
    return result;
  }
  // The peer is checked before the first byte of the command goes out, so a refused process never
  // sees it.
  result = CheckPeer(socket.Get(), accept);
  if (result != ControlResult::kAnswered) {
    return result;
  }
  result = Send(socket.Get(), command, deadline);
  if (result != ControlResult::kAnswered) {
    return result;
  }
  return Receive(socket.Get(), deadline, line);
}

const char *ControlResultText(ControlResult result) {
  switch (result) {
    case ControlResult::kAnswered:
      return "answered";
    case ControlResult::kNoSocket:
      return "no control socket";
    case ControlResult::kPeerRefused:
      return "the socket's process is not the daemon";
    case ControlResult::kTimedOut:
      return "timed out";
    case ControlResult::kClosed:
      return "closed before the end of the answer";
    case ControlResult::kTooLong:
      return "answer too long";
    // Shares the text after the switch, which also serves a value outside the enumeration.
    case ControlResult::kFailed:
      break;
  }
  return "socket error";
}

}  // namespace tavo::syslogng
