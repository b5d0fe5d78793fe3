// The settings file calls: QUILCFileGetKeyValue reads one key, QUILCFileSetKeys
// merges a hash of pairs into the file and replaces it atomically.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "fd_io.h"
#include "keyvalue_codec.h"
#include "sz_hash.h"
#include "tavo_platform.h"

namespace tavo::platform {
namespace {

// The decoded value of the first line of `key` in `content` that parses.
std::optional<std::string> FindValue(std::string_view content, std::string_view key) {
  for (const TextLine &line : SplitLines(content)) {
    std::optional<KeyValueLine> parsed = ParseLine(line.text);
    if (parsed && parsed->key == key) {
      return std::move(parsed->value);
    }
  }
  return std::nullopt;
}

// Copies `value` and its NUL into `out` when both fit; otherwise leaves `out`
// alone. Returns 1 when copied, 0 when not.
int CopyWhole(const std::string &value, char *out, size_t outSize) {
  if (value.size() >= outSize) {
    return 0;
  }
  std::memcpy(out, value.c_str(), value.size() + 1);
  return 1;
}

int GetKeyValue(const char *path, const char *key, char *value, size_t valueSize) {
  std::string content;
  if (ReadWholeFile(path, &content) != 0) {
    return -1;
  }
  const std::optional<std::string> found = FindValue(content, key);
  if (!found) {
    return 0;
  }
  return CopyWhole(*found, value, valueSize);
}

bool IsWritablePair(const std::pair<std::string, std::string> &entry) {
  return IsWritableKey(entry.first) && entry.second.size() <= QUILC_KEY_VALUE_MAX_LENGTH;
}

bool IsWritableHash(const QUILCSzHash &hash) {
  return std::all_of(hash.entries.begin(), hash.entries.end(), IsWritablePair);
}

// The existing file's content; a missing file reads as empty.
std::optional<std::string> ReadExisting(const char *path) {
  std::string content;
  const int result = ReadWholeFile(path, &content);
  if (result == 0 || result == -ENOENT) {
    return content;
  }
  return std::nullopt;
}

// `content` with the pairs of `hash` merged in: the first line of each key is
// replaced where it stands, its later lines dropped, other lines kept byte for
// byte, and keys the file lacks appended in hash order.
std::string MergePairs(std::string_view content, const QUILCSzHash &hash) {
  std::unordered_map<std::string_view, size_t> indexOfKey;
  for (size_t i = 0; i < hash.entries.size(); ++i) {
    indexOfKey.emplace(hash.entries[i].first, i);
  }
  std::vector<bool> written(hash.entries.size(), false);

  std::string merged;
  merged.reserve(content.size());
  for (const TextLine &line : SplitLines(content)) {
    const std::optional<std::string_view> key = LineKey(line.text);
    const auto match = key ? indexOfKey.find(*key) : indexOfKey.end();
    if (match == indexOfKey.end()) {
      merged += line.text;
      if (line.endsWithNewline) {
        merged += '\n';
      }
      continue;
    }
    const size_t index = match->second;
    if (!written[index]) {
      merged += FormatLine(QUILC_KEY_VALUE_LINE_TEMPLATE, hash.entries[index].first,
                           hash.entries[index].second);
      written[index] = true;
    }
  }

  for (size_t i = 0; i < hash.entries.size(); ++i) {
    if (written[i]) {
      continue;
    }
    if (!merged.empty() && merged.back() != '\n') {
      merged += '\n';
    }
    merged +=
        FormatLine(QUILC_KEY_VALUE_LINE_TEMPLATE, hash.entries[i].first, hash.entries[i].second);
  }
  return merged;
}

int SetKeys(const char *path, const QUILCSzHash &hash) {
  if (!IsWritableHash(hash)) {
    return -1;
  }
  const std::optional<std::string> existing = ReadExisting(path);
  if (!existing) {
    return -1;
  }
  return ReplaceFileAtomically(path, MergePairs(*existing, hash));
}

}  // namespace
}  // namespace tavo::platform

// A key that QUILCFileSetKeys would refuse (empty, or holding "=", a double
// quote, LF or CR) is an unusable argument here too, and yields -1.
int QUILCFileGetKeyValue(const char *path, const char *key, char *value, size_t valueSize,
                         int flags) {
  if (path == nullptr || key == nullptr || value == nullptr || valueSize == 0 || flags != 0 ||
      !tavo::platform::IsWritableKey(key)) {
    return -1;
  }
  try {
    return tavo::platform::GetKeyValue(path, key, value, valueSize);
  } catch (...) {
    return -1;
  }
}

int QUILCFileSetKeys(const char *path, QUILCSzHash *hash, int flags, const char *lineTemplate) {
  if (path == nullptr || hash == nullptr || flags != 0 || lineTemplate == nullptr ||
      std::strcmp(lineTemplate, QUILC_KEY_VALUE_LINE_TEMPLATE) != 0) {
    return -1;
  }
  try {
    return tavo::platform::SetKeys(path, *hash);
  } catch (...) {
    return -1;
  }
}
