// Helpers of the fault and load tests: what a connection test left behind
// (daemons, sockets, environment variables), a syslog-ng receiver owned by a
// test, and a child process that runs one piece of a test.
#ifndef TAVO_TESTS_FAULT_SUPPORT_H
#define TAVO_TESTS_FAULT_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tavo::testing {

// The pids of syslog-ng processes started with --control=`controlSocket`.
std::vector<pid_t> DaemonsWithControl(const std::string &controlSocket);

// The pids of the live (not yet reaped or running) children of `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent);

// How many descriptors this process has open.
int OpenDescriptors();

// The descriptors a test answers for, each with what its /proc/self/fd link
// names ("socket:[123]", "/dev/null", ...): those this process has open once
// the C library's connection to the system log is closed. syslog(3) opens
// that socket at the first message when a logger listens at /dev/log and
// keeps it until closelog(3), which a LogCapture calls; whether it is open
// says which test logged last and whether the machine runs a logger, not what
// a test left behind. closelog(3) also drops the log identity, so this is
// called outside a LogCapture.
std::map<int, std::string> AccountedDescriptors();

// Success when AccountedDescriptors() holds as many descriptors as `before`
// (an earlier AccountedDescriptors()); otherwise a failure that names each
// descriptor opened or closed since, with its target, e.g. "descriptors
// leaked: 13 open, 12 before; opened 5 (pipe:[812])". A number reused for
// another target is named as closed and opened.
::testing::AssertionResult NoDescriptorLeft(const std::map<int, std::string> &before);

// True when anything (a socket, a file, a dangling link) is at `path`.
bool PathExists(const std::string &path);

// The names of the SYSLOGNG_CLIENT_* variables in this process's environment.
std::vector<std::string> ClientVariables();

// Runs `body` in a forked child and returns its result as the child's exit
// status (0..255); -1000 when the child could not run or died of a signal.
int RunInChild(const std::function<int()> &body);

// Polls `done` every 20 ms until it is true or `seconds` have passed.
// Returns the last value of `done`.
bool WaitUntil(const std::function<bool()> &done, int seconds);

enum class Transport { kTcp, kTls };

// A syslog-ng receiver on 127.0.0.1 at a free port, with its files in a
// temporary directory of its own; stopped when the object goes away.
class Receiver {
 public:
  Receiver() = default;
  ~Receiver();
  Receiver(const Receiver &) = delete;
  Receiver &operator=(const Receiver &) = delete;

  // Starts it (stopping an earlier one). With kTls it serves `certDir`/`cert`.
  // Returns false when it did not start.
  bool Start(Transport transport, const std::string &certDir = "",
             const std::string &cert = "server");
  void Stop();
  // Kills the receiver's daemon with SIGKILL, as a crash would end it.
  void Kill();
  [[nodiscard]] int Port() const { return port_; }
  // The received messages, one line each.
  [[nodiscard]] std::vector<std::string> Messages() const;

 private:
  TempDir dir_;
  int port_ = 0;
};

// The directory of the test helper scripts (tests/support).
std::string SupportDir();

}  // namespace tavo::testing

#endif  // TAVO_TESTS_FAULT_SUPPORT_H
