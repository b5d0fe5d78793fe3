// A stand-in for a syslog-ng daemon's control socket: a thread that takes one
// command line a connection and answers it as the test asks, the way a real
// daemon does (its lines, then "." alone on a line), or not at all, a byte at
// a time, or cut short.
#ifndef TAVO_TESTS_CONTROL_SERVER_H
#define TAVO_TESTS_CONTROL_SERVER_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unique_fd.h"

namespace tavo::testing {

class FakeControlServer {
 public:
  enum class Behaviour {
    kAnswer,   // the next reply and the end marker
    kSilent,   // reads the command and never answers (the connection stays open)
    kTrickle,  // the next reply and the end marker, one byte every `interval`
    kCut,      // the next reply without the end marker, then closes
  };

  // Listens at `path` (a failure fails the test) and serves until destroyed.
  // Each connection gets the next of `replies` (each a whole text, line feeds
  // included); once they are used up the last repeats; none means an empty
  // answer.
  explicit FakeControlServer(const std::string &path, std::vector<std::string> replies = {},
                             Behaviour behaviour = Behaviour::kAnswer,
                             std::chrono::milliseconds interval = std::chrono::milliseconds(0));
  ~FakeControlServer();
  FakeControlServer(const FakeControlServer &) = delete;
  FakeControlServer &operator=(const FakeControlServer &) = delete;
  FakeControlServer(FakeControlServer &&) = delete;
  FakeControlServer &operator=(FakeControlServer &&) = delete;

  [[nodiscard]] bool Listening() const { return socket_.Valid(); }
  // The connections accepted so far.
  [[nodiscard]] int Connections() const { return connections_; }
  // The command lines received, in order, without their line feeds.
  [[nodiscard]] std::vector<std::string> Commands() const;

 private:
  void Serve();
  void Answer(int peer, const std::string &reply);

  UniqueFd socket_;
  std::vector<std::string> replies_;
  Behaviour behaviour_;
  std::chrono::milliseconds interval_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<UniqueFd> held_;  // the silent connections, open until the end
  std::thread thread_;
};

}  // namespace tavo::testing

#endif  // TAVO_TESTS_CONTROL_SERVER_H
