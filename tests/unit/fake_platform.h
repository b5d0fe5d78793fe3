// A scripted stand-in for the platform calls, for the unit tests.
//
// While a FakePlatform lives, every platform call of the library lands in it:
// each call is recorded with its arguments, and its result comes from the
// fields a test sets. The reader serves keys from `file`; the writer records
// what it was given. Only one FakePlatform may live at a time.
#ifndef TAVO_TESTS_FAKE_PLATFORM_H
#define TAVO_TESTS_FAKE_PLATFORM_H

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavo::testing {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform &) = delete;
  FakePlatform &operator=(const FakePlatform &) = delete;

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

  // ---- records ----
  // One line per call, e.g. "QUILServicectlJobStart(pkg-Orvane-client)".
  std::vector<std::string> calls;
  // What the writer was given: the pairs of the hash, in the order they were entered.
  KeyValues written;
  int hashesAlive = 0;

  static FakePlatform &Current();
};

}  // namespace tavo::testing

#endif  // TAVO_TESTS_FAKE_PLATFORM_H
