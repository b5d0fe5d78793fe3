// Parsing the saved statistics of the connection test's daemon.
#include "test_stats.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <vector>

#include "tool/tool_paths.h"

namespace tavo::tool {
namespace {

constexpr char kDriverKindPrefix[] = "dst.";
constexpr char kDriverIdPrefix[] = "d_tavo_internet#";

std::vector<std::string> SplitFields(const std::string &line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(';', start);
    fields.push_back(line.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) {
      return fields;
    }
    start = end + 1;
  }
}

bool IsDigits(const std::string &text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "d_tavo_internet#N", bare or in double quotes.
bool IsDriverId(std::string id) {
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"') {
    id = id.substr(1, id.size() - 2);
  }
  return id.compare(0, sizeof kDriverIdPrefix - 1, kDriverIdPrefix) == 0 &&
         IsDigits(id.substr(sizeof kDriverIdPrefix - 1));
}

// The counter of one type, or nullptr for a type that is not counted here.
long long *CounterOf(const std::string &type, DestinationCounts *counts) {
  if (type == "written") {
    return &counts->written;
  }
  if (type == "queued") {
    return &counts->queued;
  }
  if (type == "dropped") {
    return &counts->dropped;
  }
  return nullptr;
}

// Adds one line's counter. The instance field may itself hold ';' in
// principle, so state, type and value are taken from the end of the line.
bool AddLine(const std::string &line, DestinationCounts *counts) {
  const std::vector<std::string> fields = SplitFields(line);
  if (fields.size() < 6) {
    return false;
  }
  const std::size_t n = fields.size();
  const std::string &value = fields[n - 1];
  long long *counter = CounterOf(fields[n - 2], counts);
  if (fields[0].compare(0, sizeof kDriverKindPrefix - 1, kDriverKindPrefix) != 0 ||
      !IsDriverId(fields[1]) || fields[n - 3] != "a" || counter == nullptr || !IsDigits(value) ||
      value.size() > 18) {
    return false;
  }
  *counter += std::stoll(value);
  return true;
}

}  // namespace

bool ParseDestinationCounts(const std::string &stats, DestinationCounts *counts) {
  *counts = DestinationCounts{};
  std::istringstream lines(stats);
  std::string line;
  bool found = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    found = AddLine(line, counts) || found;
  }
  return found;
}

StatsFile ReadStatsFile(const std::string &path, std::time_t notBefore, DestinationCounts *counts) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? StatsFile::kAbsent : StatsFile::kUnreadable;
  }
  if (status.st_mtime < notBefore) {
    return StatsFile::kStale;
  }
  std::ifstream in(path);
  if (!in) {
    return StatsFile::kUnreadable;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseDestinationCounts(text.str(), counts) ? StatsFile::kRead : StatsFile::kNoCounts;
}

std::string LastStatsPath() { return std::string(kTestRuntimeDir) + "/last-stats"; }

}  // namespace tavo::tool
