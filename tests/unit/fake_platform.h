// A scripted stand-in for the platform calls, for the unit tests.
//
// While a FakePlatform lives, every platform call of the library lands in it:
// each call is recorded with its arguments, and its result comes from the
// fields a test sets. The reader serves keys from `file`; the writer records
// what it was given. Only one FakePlatform may live at a time.
//
// The fake is also the Env the tests hand to the connection test's steps:
// pauses are recorded, not slept; SetEnv and UnsetEnv are recorded and passed
// on to the process environment (unless a SetEnv is scripted to fail), so that
// the test script's view and what is left behind can both be checked; the
// clock and the host name are the machine's unless a test fixes them.
#ifndef TAVO_TESTS_FAKE_PLATFORM_H
#define TAVO_TESTS_FAKE_PLATFORM_H

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "env/system_env.h"
#include "tavo_env.h"

namespace tavo::testing {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

class FakePlatform final : public Env {
 public:
  FakePlatform();
  ~FakePlatform() override;
  FakePlatform(const FakePlatform &) = delete;
  FakePlatform &operator=(const FakePlatform &) = delete;
  FakePlatform(FakePlatform &&) = delete;
  FakePlatform &operator=(FakePlatform &&) = delete;

  // ---- scripted results ----
  int jobRunningResult = 0;
  int jobStartResult = 0;
  int jobStopResult = 0;
  // The settings file as the reader sees it: key -> value. Keys not in it are absent.
  std::map<std::string, std::string> file;
  // When set, the reader writes this text into the buffer on an absent key.
  std::optional<std::string> absentKeyScribble;
  bool hashAllocFails = false;
  // When true, every QUILCSzHashSetValue hands back a new handle.
  bool hashMovesOnSet = false;
  int setKeysResult = 0;
  std::set<std::string> ipv6Addresses;

  // The connection test.
  int startRunResult = 0;  // QUILCExecl with "start"
  int stopRunResult = 0;   // QUILCExecl with "stop"
  // Output of each syslog-ng-ctl run, in order; once used up, the last repeats.
  std::vector<std::string> statsOutputs;
  bool popenFails = false;
  // What TAVOExternalIPGet hands out (as malloc'd text); none when unset.
  std::optional<std::string> externalAddress = "192.0.2.7";
  // Results of the writer by its call number (1 = first); other calls give 0.
  std::map<int, int> writeResults;
  // Names whose SetEnv fails (the variable is not set).
  std::set<std::string> failingVariables;
  bool hostnameFails = false;  // HostName
  // When set, HostName gives this name instead of the machine's.
  std::optional<std::string> hostName;
  // When set, LocalTime gives this time instead of the machine's local time.
  std::optional<std::tm> localTime;
  bool localTimeFails = false;  // LocalTime
  // Runs when HostName is called, before it answers.
  std::function<void()> onHostName;
  // Runs after each pause is recorded, with the number of the pause (1 = first).
  std::function<void(int)> onPause;

  // ---- records ----
  // One line per call, e.g. "QUILServicectlJobStart(pkg-Orvane-client)",
  // "QUILCExecl(/path/script, 1, start)", and "usleep(500000)" for a pause of
  // the Env.
  std::vector<std::string> calls;
  // What the writer was given: the pairs of the hash, in the order they were entered.
  KeyValues written;
  int hashesAlive = 0;
  // The environment variables SYSLOGNG_CLIENT_* as the start run saw them.
  std::map<std::string, std::string> startEnvironment;
  // Each SetEnv and UnsetEnv of the Env: "set NAME=value", "unset NAME".
  std::vector<std::string> environmentCalls;
  // Streams of QUILCPopen not yet closed.
  int streamsOpen = 0;
  // The records given to the writer, their texts copied.
  struct WrittenRecord {
    int format;
    int facility;
    int severity;
    std::string timestamp;
    std::string hostname;
    std::string appName;
    std::string message;
    unsigned reserved;
    bool socketConnected;  // the descriptor was a connected socket
  };
  std::vector<WrittenRecord> records;

  // How many recorded calls begin with `prefix`, e.g. CallCount("usleep(").
  int CallCount(const std::string &prefix) const;

  // ---- the Env ----
  void SleepMicroseconds(unsigned int microseconds) override;
  std::time_t Now() override;
  bool LocalTime(std::time_t time, std::tm *local) override;
  bool HostName(char *name, std::size_t size) override;
  bool SetEnv(const char *name, const char *value) override;
  void UnsetEnv(const char *name) override;

  static FakePlatform &Current();
  // The live fake, or null when none lives.
  static FakePlatform *CurrentOrNull();

  // The fake's own bookkeeping: the text each open stream reads, kept until
  // the stream is closed.
  std::map<FILE *, std::unique_ptr<std::string>> streamTexts;

 private:
  // What the calls of the Env that a test does not script pass on to.
  SystemEnv system_;
};

}  // namespace tavo::testing

#endif  // TAVO_TESTS_FAKE_PLATFORM_H
