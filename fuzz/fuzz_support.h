// What the fuzz targets share: splitting an input into fields, stopping at a
// broken property, and a private temporary directory.
#ifndef TAVO_FUZZ_FUZZ_SUPPORT_H
#define TAVO_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavo_platform.h"

namespace tavo::fuzz {

// The input as bytes.
std::string_view AsText(const uint8_t *data, size_t size);

// Splits `data` into `count` fields: each but the last ends at the next NUL
// byte, the last runs to the end and may hold NUL bytes. Fields the input has
// no room for are empty.
std::vector<std::string_view> SplitFields(std::string_view data, size_t count);

// Stops the run with `what` on standard error when `holds` is false, so that
// the fuzzer keeps the input as a crash.
void Require(bool holds, const char *what);

// A directory of its own under TMPDIR (or /tmp), removed with everything in
// it when the object goes away. Aborts when it cannot be made: a target
// without its directory cannot check anything.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  TempDir(TempDir &&) = delete;
  TempDir &operator=(TempDir &&) = delete;

  [[nodiscard]] const std::string &Path() const { return path_; }

 private:
  std::string path_;
};

// Writes `bytes` as the whole content of the file at `path`; aborts when that
// fails, since the property under test would then not be the one checked.
void WriteFileOrDie(const std::string &path, std::string_view bytes);

// The whole content of the file at `path`; aborts when it cannot be read.
std::string ReadFileOrDie(const std::string &path);

// A platform string hash released on every path. The setter may replace the
// handle, so callers pass it the address of `hash`.
struct HashOwner {
  QUILCSzHash *hash = QUILCSzHashAlloc(1);
  HashOwner() = default;
  ~HashOwner() { QUILCSzHashFree(hash); }
  HashOwner(const HashOwner &) = delete;
  HashOwner &operator=(const HashOwner &) = delete;
  HashOwner(HashOwner &&) = delete;
  HashOwner &operator=(HashOwner &&) = delete;
};

}  // namespace tavo::fuzz

#endif  // TAVO_FUZZ_FUZZ_SUPPORT_H
