/*
 * Serves one connection at a time on a thread that the constructor starts: accept, read and record
 * a command line, pick a reply by the connection's number, then send it or hold the connection
 * open. The waits are short polls, so the thread soon sees the destructor's stop flag and can be
 * joined. The command list is shared with the test under a mutex.
 */
#include "support/control_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "support/unix_socket.h"

namespace tavo::testing {
namespace {

constexpr int kPollMs = 10;
constexpr char kEndMarker[] = ".\n";

// Reads up to the first line feed, for at most about two seconds; the line
// without it, or what came before the peer stopped.
std::string ReadCommand(int peer, const std::atomic<bool> &stop) {
  std::string command;
  // Each pass counts as 10 ms even when a byte was ready at once, so there are at most 200 passes,
  // which also limits a command to 200 bytes.
  for (int waited = 0; waited < 2000 && !stop; waited += kPollMs) {
    pollfd ready{peer, POLLIN, 0};
    if (::poll(&ready, 1, kPollMs) != 1) {
      continue;
    }
    char byte = 0;
    if (::recv(peer, &byte, 1, 0) != 1 || byte == '\n') {
      break;
    }
    command.push_back(byte);
  }
  return command;
}

}  // namespace

FakeControlServer::FakeControlServer(const std::string &path, std::vector<std::string> replies,
                                     Behaviour behaviour, std::chrono::milliseconds interval)
    : socket_(ListenUnixSocket(path)),
      replies_(std::move(replies)),
      behaviour_(behaviour),
      interval_(interval) {
  if (socket_.Valid()) {
    thread_ = std::thread([this] { Serve(); });
  }
}

FakeControlServer::~FakeControlServer() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::vector<std::string> FakeControlServer::Commands() const {
  const std::lock_guard<std::mutex> guard(mutex_);
  return commands_;
}

void FakeControlServer::Serve() {
  while (!stop_) {
    pollfd ready{socket_.Get(), POLLIN, 0};
    if (::poll(&ready, 1, kPollMs) != 1) {
      continue;
    }
    UniqueFd peer(::accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.Valid()) {
      continue;
    }
    const int number = connections_++;
    const std::string command = ReadCommand(peer.Get(), stop_);
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      commands_.push_back(command);
    }
    std::string reply;
    if (!replies_.empty()) {
      // With two replies, connections 0, 1 and 2 get replies 0, 1 and 1. The check for an empty
      // list keeps size() - 1 from wrapping round.
      reply = replies_[std::min(static_cast<std::size_t>(number), replies_.size() - 1)];
    }
    if (behaviour_ == Behaviour::kSilent) {
      // Moved out of the loop's scope, since the descriptor would otherwise close at the end of
      // this pass and the client would see an end of stream.
      held_.push_back(std::move(peer));
      continue;
    }
    Answer(peer.Get(), reply);
  }
}

void FakeControlServer::Answer(int peer, const std::string &reply) {
  std::string text = reply;
  if (behaviour_ != Behaviour::kCut) {
    text += kEndMarker;
  }
  if (behaviour_ != Behaviour::kTrickle) {
    // Without MSG_NOSIGNAL, a client that has already hung up would raise SIGPIPE and end the test
    // process.
    static_cast<void>(::send(peer, text.data(), text.size(), MSG_NOSIGNAL));
    return;
  }
  for (const char byte : text) {
    for (auto waited = std::chrono::milliseconds(0); waited < interval_ && !stop_;
         waited += std::chrono::milliseconds(kPollMs)) {
      ::poll(nullptr, 0, kPollMs);
    }
    if (stop_ || ::send(peer, &byte, 1, MSG_NOSIGNAL) != 1) {
      return;
    }
  }
}

}  // namespace tavo::testing
