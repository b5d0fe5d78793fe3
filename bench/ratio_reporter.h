// A console reporter that, after the usual table, sets each of our functions
// beside the library function it is compared with.
//
// A benchmark takes part when its name is "<function>/<side>/<case>", side
// "ours" or "absl": "Tokenize/ours/10" is compared with "Tokenize/absl/10".
// The closing table shows, per function and case, both times per call, the
// ratio ours/absl (above 1: ours is slower) and, when the benchmarks count
// them, both sides' allocations per call.
#ifndef TAVO_BENCH_RATIO_REPORTER_H
#define TAVO_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace tavo::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter();

  void ReportRuns(const std::vector<Run> &reports) override;
  void Finalize() override;

 private:
  // One side's figures of one case.
  struct Side {
    bool seen = false;
    double nanoseconds = 0;   // real time per call
    double allocations = -1;  // per call; -1 when not counted
  };
  struct Pair {
    Side ours;
    Side absl;
  };

  void Remember(const Run &run);

  // Keyed by "<function>/<case>", in the order the names sort.
  std::map<std::string, Pair> pairs_;
};

}  // namespace tavo::bench

#endif  // TAVO_BENCH_RATIO_REPORTER_H
