/*
 * Turns raw fuzzer bytes into text fields and keeps scratch files in a temporary directory for the
 * targets. Setup failures and broken properties both end in Require, which aborts the process.
 * Field views borrow the input, so its bytes must outlive them.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fd_io.h"

namespace tavo::fuzz {
namespace {

// nftw callback: removes one entry; directories come after their contents.
int RemoveEntry(const char *path, const struct stat * /*status*/, int /*type*/,
                struct FTW * /*walk*/) {
  return std::remove(path) == 0 ? 0 : -1;
}

std::string TempRoot() {
  // An unset, empty or relative TMPDIR falls back to /tmp.
  const char *root = std::getenv("TMPDIR");
  return root != nullptr && root[0] == '/' ? root : "/tmp";
}

}  // namespace

std::string_view AsText(const uint8_t *data, size_t size) {
  // The fuzzer's bytes are read as chars; both are one byte.
  return {reinterpret_cast<const char *>(data), size};  // NOLINT(*-reinterpret-cast)
}

std::vector<std::string_view> SplitFields(std::string_view data, size_t count) {
  std::vector<std::string_view> fields;
  // Adding on the left avoids underflow: a count of 0 or 1 yields one field. For "a", NUL, "b" and
  // count 3, the result is "a", "b", "".
  while (fields.size() + 1 < count) {
    const size_t end = data.find('\0');
    if (end == std::string_view::npos) {
      fields.push_back(data);
      data = {};
      continue;
    }
    fields.push_back(data.substr(0, end));
    data.remove_prefix(end + 1);
  }
  fields.push_back(data);
  return fields;
}

void Require(bool holds, const char *what) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

TempDir::TempDir() {
  std::string pattern = TempRoot() + "/tavo-fuzz-XXXXXX";
  // mkdtemp replaces the X's in place, so path_ is copied only afterwards.
  Require(::mkdtemp(pattern.data()) != nullptr, "a private temporary directory can be made");
  path_ = pattern;
}

TempDir::~TempDir() {
  // FTW_PHYS keeps symbolic links from being followed, so their targets survive. A failed removal
  // stops the walk, leaving the remainder.
  static_cast<void>(::nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS));
}

void WriteFileOrDie(const std::string &path, std::string_view bytes) {
  // O_TRUNC drops a longer previous content when a path is reused.
  const UniqueFd fd = platform::OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Require(fd.Valid(), "the fuzzer's own file can be opened for writing");
  Require(platform::WriteAll(fd.Get(), bytes) == 0, "the fuzzer's own file can be written");
}

std::string ReadFileOrDie(const std::string &path) {
  std::string content;
  Require(platform::ReadWholeFile(path.c_str(), &content) == 0,
          "the fuzzer's own file can be read");
  return content;
}

}  // namespace tavo::fuzz
