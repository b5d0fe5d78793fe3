/*
 * Prints the usual console table while keeping the figures of each run that can be compared, then
 * closes with one line per function and case. ReportRuns passes finished runs to Remember, which
 * files them by side in pairs_. Finalize reads that map, so it has to come after the last report.
 */
#include "ratio_reporter.h"

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace tavo::bench {
namespace {

// The name split at its first two slashes: function, side and case.
struct NameParts {
  std::string function;
  std::string side;
  std::string instance;
};

bool SplitName(const std::string &name, NameParts *parts) {
  const std::string::size_type first = name.find('/');
  if (first == std::string::npos) {
    return false;
  }
  const std::string::size_type second = name.find('/', first + 1);
  if (second == std::string::npos) {
    return false;
  }
  parts->function = name.substr(0, first);
  parts->side = name.substr(first + 1, second - first - 1);
  // Further slashes stay in the case: "F/ours/a/b" gives "F", "ours" and "a/b".
  parts->instance = name.substr(second + 1);
  return true;
}

// The adjusted time is per iteration in the run's own unit, and the multiplier is that unit's
// count per second: 2.5 us becomes 2.5 * 1e9 / 1e6 = 2500 ns.
double Nanoseconds(const benchmark::BenchmarkReporter::Run &run) {
  return run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

std::string Allocations(double count) {
  if (count < 0) {
    return "-";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", count);
  return text;
}

}  // namespace

// Plain text: the figures are read in CI logs, where colour codes are noise.
RatioReporter::RatioReporter() : ConsoleReporter(OO_Tabular) {}

void RatioReporter::ReportRuns(const std::vector<Run> &reports) {
  ConsoleReporter::ReportRuns(reports);
  for (const Run &run : reports) {
    // Aggregates such as the mean over repetitions are left out, as are runs that ended in an
    // error.
    if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
      Remember(run);
    }
  }
}

void RatioReporter::Remember(const Run &run) {
  NameParts parts;
  if (!SplitName(run.benchmark_name(), &parts)) {
    return;
  }
  Side *side = nullptr;
  // The side is dropped from the key so that both sides meet in one entry.
  Pair &pair = pairs_[parts.function + "/" + parts.instance];
  if (parts.side == "ours") {
    side = &pair.ours;
  } else if (parts.side == "absl") {
    side = &pair.absl;
  } else {
    return;
  }
  // With repetitions the last one stands.
  side->seen = true;
  side->nanoseconds = Nanoseconds(run);
  const auto allocations = run.counters.find("allocs");
  side->allocations = allocations == run.counters.end() ? -1 : allocations->second.value;
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::ostream &out = GetOutputStream();
  char line[160];
  std::snprintf(line, sizeof line, "\n%-28s %12s %12s %11s %12s %12s\n", "case", "ours ns",
                "absl ns", "ours/absl", "ours allocs", "absl allocs");
  out << line;
  for (const auto &[name, pair] : pairs_) {
    // A filter may have run only one side, and the ratio needs a divisor above zero.
    if (!pair.ours.seen || !pair.absl.seen || pair.absl.nanoseconds <= 0) {
      continue;
    }
    std::snprintf(
        line, sizeof line, "%-28s %12.1f %12.1f %10.2fx %12s %12s\n", name.c_str(),
        pair.ours.nanoseconds, pair.absl.nanoseconds, pair.ours.nanoseconds / pair.absl.nanoseconds,
        Allocations(pair.ours.allocations).c_str(), Allocations(pair.absl.allocations).c_str());
    out << line;
  }
  out.flush();
}

}  // namespace tavo::bench
