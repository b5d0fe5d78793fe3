// Fuzzes the settings file reader and writer of the stand-in platform
// (QUILCFileGetKeyValue, QUILCFileSetKeys) on arbitrary file contents.
//
// Input: two bytes giving the reader's buffer size (big-endian, modulo 4200),
// then the key, a NUL byte, the value to write, a NUL byte, and the file's
// content, in which NUL bytes are ordinary.
//
// Checked: the reader writes nothing beyond the size it is given (a canary
// past it) and reads nothing outside its buffer (AddressSanitizer on a buffer
// of exactly that size); a positive result leaves the key's value, as a plain
// reading of the line form gives it, NUL-terminated within the size; any other
// result leaves the buffer as it was. The writer's value reads back exactly,
// every other key keeps its value, and a refused pair leaves the file as it
// was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "tavo_platform.h"

namespace {

using tavo::fuzz::HashOwner;
using tavo::fuzz::Require;

constexpr size_t kBufferSizeModulus = 4200;
constexpr size_t kCanarySize = 32;
constexpr char kFill = 'Z';
constexpr unsigned char kCanary = 0xA5;

// A key the line form can hold: non-empty, without "=", quote, LF or CR.
bool IsUsableKey(std::string_view key) {
  return !key.empty() && key.find_first_of("=\"\n\r") == std::string_view::npos;
}

// The value of one line read by the line form: key="value" and at most a CR
// after the closing quote; \\, \", \n and \r stand for one byte, any other
// backslash for itself; a NUL byte in the value spoils the line.
std::optional<std::string> LineValue(std::string_view line) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos || equals + 1 >= line.size() || line[equals + 1] != '"') {
    return std::nullopt;
  }
  std::string value;
  for (size_t i = equals + 2; i < line.size(); ++i) {
    const char byte = line[i];
    if (byte == '"') {
      const std::string_view end = line.substr(i + 1);
      return end.empty() || end == "\r" ? std::optional<std::string>(value) : std::nullopt;
    }
    if (byte == '\0') {
      return std::nullopt;
    }
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    if (byte == '\\' && std::strchr("\\\"nr", next) != nullptr && next != '\0') {
      value += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
      ++i;
    } else {
      value += byte;
    }
  }
  return std::nullopt;
}

// Every key of `content` with the value of its first line that reads.
std::map<std::string, std::string> ReadableKeys(std::string_view content) {
  std::map<std::string, std::string> keys;
  for (size_t start = 0; start <= content.size();) {
    const size_t end = std::min(content.find('\n', start), content.size());
    const std::string_view line = content.substr(start, end - start);
    if (const std::optional<std::string> value = LineValue(line)) {
      keys.emplace(line.substr(0, line.find('=')), *value);
    }
    start = end + 1;
  }
  return keys;
}

// A buffer of `size` bytes filled with kFill, followed by a canary.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size)
      : size_(size), bytes_(std::make_unique<unsigned char[]>(size + kCanarySize)) {
    std::fill_n(bytes_.get(), size_, static_cast<unsigned char>(kFill));
    std::fill_n(bytes_.get() + size_, kCanarySize, kCanary);
  }
  char *Data() { return reinterpret_cast<char *>(bytes_.get()); }  // NOLINT(*-reinterpret-cast)
  [[nodiscard]] bool CanaryIntact() const {
    return std::all_of(bytes_.get() + size_, bytes_.get() + size_ + kCanarySize,
                       [](unsigned char byte) { return byte == kCanary; });
  }
  [[nodiscard]] bool Untouched() const {
    return std::all_of(bytes_.get(), bytes_.get() + size_, [](unsigned char byte) {
      return byte == static_cast<unsigned char>(kFill);
    });
  }

 private:
  size_t size_;
  std::unique_ptr<unsigned char[]> bytes_;
};

// The reader's result and buffer agree with the reference reading.
void CheckReadResult(int result, const char *buffer, size_t size, bool bufferUntouched,
                     const std::optional<std::string> &expected, bool usable) {
  if (!usable || size == 0) {
    Require(result < 0, "an unusable key or buffer is refused");
    Require(bufferUntouched, "a refused call leaves the buffer alone");
    return;
  }
  if (!expected || expected->size() >= size) {
    Require(result == 0, "an absent key or a value that does not fit gives 0");
    Require(bufferUntouched, "a result of 0 leaves the buffer alone");
    return;
  }
  Require(result > 0, "a present value that fits is returned");
  Require(std::memcmp(buffer, expected->data(), expected->size()) == 0 &&
              buffer[expected->size()] == '\0',
          "the value comes back whole and NUL-terminated within the size");
}

void CheckReader(const std::string &path, const std::string &key, size_t size,
                 std::string_view content) {
  const std::optional<std::string> expected = [&]() -> std::optional<std::string> {
    const std::map<std::string, std::string> keys = ReadableKeys(content);
    const auto found = keys.find(key);
    return found == keys.end() ? std::nullopt : std::optional<std::string>(found->second);
  }();
  const bool usable = IsUsableKey(key);

  // Exactly `size` bytes, so that AddressSanitizer sees any access past them.
  const std::unique_ptr<char[]> exact = std::make_unique<char[]>(std::max<size_t>(size, 1));
  std::fill_n(exact.get(), size, kFill);
  const int exactResult = QUILCFileGetKeyValue(path.c_str(), key.c_str(), exact.get(), size, 0);
  const bool exactUntouched =
      std::all_of(exact.get(), exact.get() + size, [](char byte) { return byte == kFill; });
  CheckReadResult(exactResult, exact.get(), size, exactUntouched, expected, usable);

  GuardedBuffer guarded(size);
  const int guardedResult =
      QUILCFileGetKeyValue(path.c_str(), key.c_str(), guarded.Data(), size, 0);
  CheckReadResult(guardedResult, guarded.Data(), size, guarded.Untouched(), expected, usable);
  Require(guarded.CanaryIntact(), "nothing is written past the buffer's size");
}

// Writes (key, value) into the file and reads it back.
void CheckWriter(const std::string &path, const std::string &key, const std::string &value,
                 const std::string &before) {
  HashOwner owner;
  Require(owner.hash != nullptr, "a hash can be made");
  Require(QUILCSzHashSetValue(&owner.hash, key.c_str(), value.c_str()) == 0,
          "the pair enters the hash");
  const int result = QUILCFileSetKeys(path.c_str(), owner.hash, 0, QUILC_KEY_VALUE_LINE_TEMPLATE);
  const std::string after = tavo::fuzz::ReadFileOrDie(path);

  if (!IsUsableKey(key) || value.size() > QUILC_KEY_VALUE_MAX_LENGTH) {
    Require(result < 0, "a key or value the file cannot hold is refused");
    Require(after == before, "a refused write leaves the file as it was");
    return;
  }
  Require(result == 0, "a pair the file can hold is written");

  std::vector<char> readBack(QUILC_KEY_VALUE_MAX_LENGTH + 1, kFill);
  Require(QUILCFileGetKeyValue(path.c_str(), key.c_str(), readBack.data(), readBack.size(), 0) > 0,
          "the written key reads back");
  Require(value == readBack.data(), "the written value reads back exactly");

  std::map<std::string, std::string> othersBefore = ReadableKeys(before);
  std::map<std::string, std::string> othersAfter = ReadableKeys(after);
  othersBefore.erase(key);
  othersAfter.erase(key);
  Require(othersBefore == othersAfter, "no other key is added, dropped or changed");
}

const std::string &SettingsPath() {
  static const tavo::fuzz::TempDir directory;
  static const std::string path = directory.Path() + "/settings";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const size_t bufferSize = ((size_t{data[0]} << 8U) | data[1]) % kBufferSizeModulus;
  const std::vector<std::string_view> fields =
      tavo::fuzz::SplitFields(tavo::fuzz::AsText(data + 2, size - 2), 3);
  const std::string key(fields[0]);
  const std::string value(fields[1]);
  const std::string content(fields[2]);

  const std::string &path = SettingsPath();
  tavo::fuzz::WriteFileOrDie(path, content);
  CheckReader(path, key, bufferSize, content);
  CheckWriter(path, key, value, content);
  return 0;
}
