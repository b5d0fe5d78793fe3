// Name resolution with a deadline. getaddrinfo has none of its own (the
// resolver's timeouts and attempts add up per name server), and a thread
// that runs it cannot be abandoned while it writes into memory of ours. So a
// name is resolved by a child process that writes the addresses into a pipe:
// the parent reads them until the deadline, and a child that has not
// answered by then is killed and reaped.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "server_connect.h"

namespace tavo::net {
namespace {

// At most this many addresses of one name are kept.
constexpr std::uint32_t kMaxAddresses = 64;

// What the child writes: one header, then `count` records.
struct Header {
  std::int32_t status;
  std::uint32_t count;
};
struct Record {
  std::uint32_t length;
  sockaddr_storage address;
};

struct AddrinfoFree {
  void operator()(addrinfo *list) const { freeaddrinfo(list); }
};

ResolveResult Failed(int error) { return {ResolveOutcome::kFailed, error}; }

std::string NumericText(const sockaddr *address, socklen_t length) {
  std::array<char, NI_MAXHOST> host{};
  if (getnameinfo(address, length, host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) != 0) {
    return "(unprintable address)";
  }
  return host.data();
}

void Add(const sockaddr *address, socklen_t length, std::vector<ResolvedAddress> *addresses) {
  if (length > sizeof(sockaddr_storage)) {
    return;
  }
  ResolvedAddress resolved;
  std::memcpy(&resolved.address, address, length);
  resolved.length = length;
  resolved.text = NumericText(address, length);
  addresses->push_back(resolved);
}

int Lookup(const std::string &server, const std::string &service, bool udp, int flags,
           std::unique_ptr<addrinfo, AddrinfoFree> *list) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo *raw = nullptr;
  const int status = getaddrinfo(server.c_str(), service.c_str(), &hints, &raw);
  list->reset(raw);
  return status;
}

bool WriteAll(int fd, const void *data, std::size_t size) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The child's whole work: look the name up and write what it found.
[[noreturn]] void ResolveInChild(int fd, const std::string &server, const std::string &service,
                                 bool udp) {
  std::unique_ptr<addrinfo, AddrinfoFree> list;
  Header header{Lookup(server, service, udp, 0, &list), 0};
  for (const addrinfo *entry = list.get(); entry != nullptr && header.count < kMaxAddresses;
       entry = entry->ai_next) {
    ++header.count;
  }
  bool good = WriteAll(fd, &header, sizeof header);
  std::uint32_t left = header.count;
  for (const addrinfo *entry = list.get(); good && left > 0; entry = entry->ai_next, --left) {
    Record record{};
    record.length = entry->ai_addrlen <= sizeof record.address ? entry->ai_addrlen : 0;
    std::memcpy(&record.address, entry->ai_addr, record.length);
    good = WriteAll(fd, &record, sizeof record);
  }
  list.reset();
  // No exit handler or stream buffer of the parent's may run here.
  ::_exit(good ? 0 : 1);
}

// The resolving child: killed and reaped when it is let go before it ended.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Reap();
    }
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  void Reap() {
    while (pid_ > 0 && ::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// Reads what the child writes until it closes the pipe (true) or the
// deadline passes (false).
bool ReadUntilClosed(int fd, std::chrono::steady_clock::time_point deadline, std::string *data) {
  std::array<char, 4096> buffer{};
  pollfd entry{fd, POLLIN, 0};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0) {
      return false;
    }
    if (ready == 0) {
      continue;  // the loop's deadline check ends it
    }
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return got == 0;
    }
    data->append(buffer.data(), static_cast<std::size_t>(got));
  }
}

ResolveResult Decode(const std::string &data, std::vector<ResolvedAddress> *addresses) {
  Header header{};
  if (data.size() < sizeof header) {
    return Failed(EAI_FAIL);
  }
  std::memcpy(&header, data.data(), sizeof header);
  if (header.status != 0) {
    return Failed(header.status);
  }
  if (header.count > kMaxAddresses ||
      data.size() != sizeof header + header.count * sizeof(Record)) {
    return Failed(EAI_FAIL);
  }
  for (std::uint32_t i = 0; i < header.count; ++i) {
    Record record{};
    std::memcpy(&record, data.data() + sizeof header + i * sizeof record, sizeof record);
    if (record.length > 0 && record.length <= sizeof record.address) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
      Add(reinterpret_cast<const sockaddr *>(&record.address), record.length, addresses);
    }
  }
  return {ResolveOutcome::kResolved, 0};
}

ResolveResult ResolveByChild(const std::string &server, const std::string &service, bool udp,
                             std::chrono::steady_clock::time_point deadline,
                             std::vector<ResolvedAddress> *addresses) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    return Failed(EAI_SYSTEM);
  }
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) {
    return Failed(EAI_SYSTEM);
  }
  if (pid == 0) {
    reader.Reset();
    ResolveInChild(writer.Get(), server, service, udp);
  }
  Child child(pid);
  writer.Reset();
  std::string data;
  if (!ReadUntilClosed(reader.Get(), deadline, &data)) {
    return {ResolveOutcome::kTimedOut, 0};
  }
  child.Reap();
  ResolveResult result = Decode(data, addresses);
  if (result.outcome != ResolveOutcome::kResolved) {
    addresses->clear();
  }
  return result;
}

}  // namespace

ResolveResult ResolveServer(const std::string &server, int port, bool udp,
                            std::chrono::steady_clock::time_point deadline,
                            std::vector<ResolvedAddress> *addresses) {
  addresses->clear();
  const std::string service = std::to_string(port);
  // An address literal needs no name service and cannot block.
  std::unique_ptr<addrinfo, AddrinfoFree> list;
  const int status = Lookup(server, service, udp, AI_NUMERICHOST, &list);
  if (status == 0) {
    for (const addrinfo *entry = list.get(); entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_addrlen > sizeof(sockaddr_storage)) {
        continue;
      }
      ResolvedAddress resolved;
      std::memcpy(&resolved.address, entry->ai_addr, entry->ai_addrlen);
      resolved.length = entry->ai_addrlen;
      resolved.text = NumericText(entry->ai_addr, entry->ai_addrlen);
      addresses->push_back(resolved);
    }
    return {ResolveOutcome::kResolved, 0};
  }
  if (status != EAI_NONAME) {
    return Failed(status);
  }
  return ResolveByChild(server, service, udp, deadline, addresses);
}

std::string ResolveFailureText(const ResolveResult &result) {
  switch (result.outcome) {
    case ResolveOutcome::kResolved:
      return "resolved";
    case ResolveOutcome::kTimedOut:
      return "no answer from the name service in time";
    case ResolveOutcome::kFailed:
      break;
  }
  return gai_strerror(result.error);
}

}  // namespace tavo::net
