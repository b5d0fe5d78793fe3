// The text functions against the Abseil functions that do the same job:
// Tokenize against absl::StrSplit, List2String against absl::StrJoin and
// ullNumberToString against absl::StrCat, each producing the same kind of
// result (a list of strings, a string). Every benchmark first checks that its
// function gives the expected result, so a wrong answer is reported instead of
// timed. Each reports its allocations per call; the closing table prints the
// ratio ours/absl per case.
//
// JoinList is the library's own join (text/join.h), which its callers use on
// a const reference: the join body without List2String's copies of the list
// and the separator. FacilityStrGet is one of those callers, as a program
// calls it. Both are set beside absl::StrJoin of the same list.
//
// Usage: text_bench [benchmark flags]

#include <absl/strings/str_cat.h>
#include <absl/strings/str_join.h>
#include <absl/strings/str_split.h>
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "ratio_reporter.h"
#include "tavosyslogclient.h"
#include "text/join.h"

namespace {

using tavo::bench::AllocationsSoFar;
using tavo::bench::AllocationTally;
using tavo::bench::ReportAllocations;

// Filter entries as the settings file holds them: facility names, repeated
// for long lists.
std::list<std::string> FilterEntries(std::size_t count) {
  static const char *const kFacilities[] = {"kern",     "user", "mail",   "daemon", "auth",
                                            "syslog",   "lpr",  "news",   "uucp",   "cron",
                                            "authpriv", "ftp",  "local0", "local7"};
  std::list<std::string> entries;
  for (std::size_t i = 0; i < count; ++i) {
    entries.emplace_back(kFacilities[i % std::size(kFacilities)]);
  }
  return entries;
}

std::string FilterText(const std::list<std::string> &entries) {
  return absl::StrJoin(entries, ",");
}

// Times `call` after checking once that it gives `expected`, so that a wrong
// result is reported instead of timed; reports the allocations per call.
template <typename Result, typename Call>
void TimeCall(benchmark::State &state, const Result &expected, const Call &call,
              const char *wrong) {
  if (call() != expected) {
    state.SkipWithError(wrong);
    return;
  }
  const AllocationTally before = AllocationsSoFar();
  for (auto _ : state) {
    Result result = call();
    benchmark::DoNotOptimize(result);
  }
  ReportAllocations(state, before);
}

// The two sides of each comparison: the same arguments, the same result type.
// Any of the delimiter bytes splits, as in Tokenize. The list is joined as
// callers join a record's filter list: a named list, which List2String takes
// by value.
std::list<std::string> SplitOurs(const std::string &text) { return Tokenize(text, ","); }
std::list<std::string> SplitAbsl(const std::string &text) {
  return absl::StrSplit(text, absl::ByAnyChar(","));
}
std::string JoinOurs(const std::list<std::string> &list) { return List2String(list, ","); }
std::string JoinAbsl(const std::list<std::string> &list) { return absl::StrJoin(list, ","); }
std::string JoinInternal(const std::list<std::string> &list) { return tavo::JoinList(list, ","); }
std::string DigitsOurs(unsigned long long number) { return ullNumberToString(number); }
std::string DigitsAbsl(unsigned long long number) { return absl::StrCat(number); }

// The filter text of state.range(0) entries, split.
template <auto Split>
void SplitBenchmark(benchmark::State &state) {
  const std::list<std::string> entries = FilterEntries(static_cast<std::size_t>(state.range(0)));
  const std::string text = FilterText(entries);
  TimeCall(
      state, entries, [&text] { return Split(text); }, "the text was split wrongly");
}

// A filter list of state.range(0) entries, joined.
template <auto Join>
void JoinBenchmark(benchmark::State &state) {
  const std::list<std::string> entries = FilterEntries(static_cast<std::size_t>(state.range(0)));
  TimeCall(
      state, FilterText(entries), [&entries] { return Join(entries); },
      "the list was joined wrongly");
}

// A record whose facility list holds state.range(0) entries, its text asked
// for; the record is set up outside the timing.
void FacilityTextBenchmark(benchmark::State &state) {
  const std::list<std::string> entries = FilterEntries(static_cast<std::size_t>(state.range(0)));
  TavoSyslogSetting record;
  record.FacilityFilterSet(entries);
  TimeCall(
      state, FilterText(entries), [&record] { return record.FacilityStrGet(); },
      "the facility list was joined wrongly");
}

// A port fits the string's own buffer; the largest number does not.
struct NumberCase {
  const char *name;
  unsigned long long number;
  const char *digits;
};
constexpr NumberCase kNumbers[] = {
    {"port", 6514ULL, "6514"},
    {"max", 18446744073709551615ULL, "18446744073709551615"},
};

template <auto Digits>
void DigitsBenchmark(benchmark::State &state, const NumberCase &number) {
  unsigned long long value = number.number;
  // The value goes through the optimiser's blind spot so that the call is
  // made each time.
  TimeCall(
      state, std::string(number.digits),
      [&value] {
        benchmark::DoNotOptimize(value);
        return Digits(value);
      },
      "the number was written wrongly");
}

void RegisterTextBenchmarks() {
  // A record's filter list, and a list far longer than any record holds.
  const std::vector<long> sizes = {10, 10000};
  for (const long size : sizes) {
    benchmark::RegisterBenchmark("Tokenize/ours", SplitBenchmark<SplitOurs>)->Arg(size);
    benchmark::RegisterBenchmark("Tokenize/absl", SplitBenchmark<SplitAbsl>)->Arg(size);
  }
  for (const long size : sizes) {
    benchmark::RegisterBenchmark("List2String/ours", JoinBenchmark<JoinOurs>)->Arg(size);
    benchmark::RegisterBenchmark("List2String/absl", JoinBenchmark<JoinAbsl>)->Arg(size);
  }
  for (const long size : sizes) {
    benchmark::RegisterBenchmark("JoinList/ours", JoinBenchmark<JoinInternal>)->Arg(size);
    benchmark::RegisterBenchmark("JoinList/absl", JoinBenchmark<JoinAbsl>)->Arg(size);
  }
  for (const long size : sizes) {
    benchmark::RegisterBenchmark("FacilityStrGet/ours", FacilityTextBenchmark)->Arg(size);
    benchmark::RegisterBenchmark("FacilityStrGet/absl", JoinBenchmark<JoinAbsl>)->Arg(size);
  }
  for (const NumberCase &number : kNumbers) {
    benchmark::RegisterBenchmark(("ullNumberToString/ours/" + std::string(number.name)).c_str(),
                                 DigitsBenchmark<DigitsOurs>, number);
    benchmark::RegisterBenchmark(("ullNumberToString/absl/" + std::string(number.name)).c_str(),
                                 DigitsBenchmark<DigitsAbsl>, number);
  }
}

// The shared library's allocations must reach the counting operator new, or
// every count below would read 0: a split into two entries allocates at least
// their two list nodes.
bool LibraryAllocationsCounted() {
  const AllocationTally before = AllocationsSoFar();
  const std::list<std::string> split = Tokenize("a,b", ",");
  return split.size() == 2 && AllocationsSoFar().allocations - before.allocations >= 2;
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  if (!LibraryAllocationsCounted()) {
    std::fprintf(stderr, "text_bench: the library's allocations are not counted\n");
    return 1;
  }
  RegisterTextBenchmarks();
  tavo::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
