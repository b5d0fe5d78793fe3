// A private temporary directory for one test, removed with its contents.
#ifndef TAVO_TESTS_TEMP_DIR_H
#define TAVO_TESTS_TEMP_DIR_H

#include <string>
#include <vector>

namespace tavo::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &Path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }
  // The names in the directory, sorted, without "." and "..".
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string &path);
// Writes `content` to `path`, replacing it; fails the test on error.
void WriteFile(const std::string &path, const std::string &content);

}  // namespace tavo::testing

#endif  // TAVO_TESTS_TEMP_DIR_H
