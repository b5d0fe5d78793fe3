// Thin C++ wrappers over the settings file calls for the platform tests.
#ifndef TAVO_TESTS_PLATFORM_SETTINGS_CALLS_H
#define TAVO_TESTS_PLATFORM_SETTINGS_CALLS_H

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tavo_platform.h"

namespace tavo::testing {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct HashFree {
  void operator()(QUILCSzHash *hash) const { QUILCSzHashFree(hash); }
};
using HashPtr = std::unique_ptr<QUILCSzHash, HashFree>;

// Enters `key` and `value` through the handle-replacing C call.
inline int SetValue(HashPtr &hash, const char *key, const char *value) {
  QUILCSzHash *handle = hash.release();
  const int result = QUILCSzHashSetValue(&handle, key, value);
  hash.reset(handle);
  return result;
}

// A hash holding `pairs` in order, or null when any step failed.
inline HashPtr MakeHash(const Pairs &pairs) {
  HashPtr hash(QUILCSzHashAlloc(static_cast<int>(pairs.size())));
  for (const auto &[key, value] : pairs) {
    if (!hash || SetValue(hash, key.c_str(), value.c_str()) != 0) {
      return nullptr;
    }
  }
  return hash;
}

// QUILCFileSetKeys with `pairs`; -1000 when the hash could not be built.
inline int SetKeys(const std::string &path, const Pairs &pairs, int flags = 0,
                   const char *lineTemplate = QUILC_KEY_VALUE_LINE_TEMPLATE) {
  HashPtr hash = MakeHash(pairs);
  if (!hash) {
    return -1000;
  }
  return QUILCFileSetKeys(path.c_str(), hash.get(), flags, lineTemplate);
}

struct GetResult {
  int result;
  std::string value;  // set only when result is positive
};

inline bool operator==(const GetResult &a, const GetResult &b) {
  return a.result == b.result && a.value == b.value;
}

inline void PrintTo(const GetResult &r, std::ostream *out) {
  *out << "{result " << r.result << ", value \"" << r.value << "\"}";
}

// What GetKey gives for a key holding `value`, and for an absent key.
inline GetResult Found(std::string value) { return {1, std::move(value)}; }
inline GetResult Absent() { return {0, {}}; }

// QUILCFileGetKeyValue into a buffer of `bufferSize` bytes.
inline GetResult GetKey(const std::string &path, const char *key, size_t bufferSize = 8192) {
  std::vector<char> buffer(bufferSize, '\0');
  const int result = QUILCFileGetKeyValue(path.c_str(), key, buffer.data(), bufferSize, 0);
  if (result <= 0) {
    return {result, {}};
  }
  return {result, std::string(buffer.data(), ::strnlen(buffer.data(), bufferSize))};
}

}  // namespace tavo::testing

#endif  // TAVO_TESTS_PLATFORM_SETTINGS_CALLS_H
