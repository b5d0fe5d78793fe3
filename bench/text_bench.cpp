// The text functions against the Abseil functions that do the same job:
// Tokenize against absl::StrSplit, List2String against absl::StrJoin and
// ullNumberToString against absl::StrCat, each producing the same kind of
// result (a list of strings, a string). Every benchmark first checks that its
// function gives the expected result, so a wrong answer is reported instead of
// timed. Each reports its allocations per call; the closing table prints the
// ratio ours/absl per case.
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

void TokenizeOurs(benchmark::State &state) {
  const std::list<std::string> entries = FilterEntries(static_cast<std::size_t>(state.range(0)));
  const std::string text = FilterText(entries);
  if (Tokenize(text, ",") != entries) {
    state.SkipWithError("Tokenize split the text wrongly");
    return;
  }
  const AllocationTally before = AllocationsSoFar();
  for (auto _ : state) {
    std::list<std::string> split = Tokenize(text, ",");
    benchmark::DoNotOptimize(split);
  }
  ReportAllocations(state, before);
}

// Any of the delimiter bytes splits, as in Tokenize.
std::list<std::string> AbslSplit(const std::string &text, const char *delimiters) {
  return absl::StrSplit(text, absl::ByAnyChar(delimiters));
}

void TokenizeAbsl(benchmark::State &state) {
  const std::list<std::string> entries = FilterEntries(static_cast<std::size_t>(state.range(0)));
  const std::string text = FilterText(entries);
  if (AbslSplit(text, ",") != entries) {
    state.SkipWithError("absl::StrSplit split the text wrongly");
    return;
  }
  const AllocationTally before = AllocationsSoFar();
  for (auto _ : state) {
    std::list<std::string> split = AbslSplit(text, ",");
    benchmark::DoNotOptimize(split);
  }
  ReportAllocations(state, before);
}

// The list is passed as callers pass a record's filter list: a named list,
// which List2String takes by value.
void List2StringOurs(benchmark::State &state) {
  const std::list<std::string> entries = FilterEntries(static_cast<std::size_t>(state.range(0)));
  const std::string expected = FilterText(entries);
  if (List2String(entries, ",") != expected) {
    state.SkipWithError("List2String joined the list wrongly");
    return;
  }
  const AllocationTally before = AllocationsSoFar();
  for (auto _ : state) {
    std::string text = List2String(entries, ",");
    benchmark::DoNotOptimize(text);
  }
  ReportAllocations(state, before);
}

void List2StringAbsl(benchmark::State &state) {
  const std::list<std::string> entries = FilterEntries(static_cast<std::size_t>(state.range(0)));
  const std::string expected = FilterText(entries);
  if (absl::StrJoin(entries, ",") != expected) {
    state.SkipWithError("absl::StrJoin joined the list wrongly");
    return;
  }
  const AllocationTally before = AllocationsSoFar();
  for (auto _ : state) {
    std::string text = absl::StrJoin(entries, ",");
    benchmark::DoNotOptimize(text);
  }
  ReportAllocations(state, before);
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

void NumberOurs(benchmark::State &state, const NumberCase &number) {
  if (ullNumberToString(number.number) != number.digits) {
    state.SkipWithError("ullNumberToString wrote the wrong digits");
    return;
  }
  unsigned long long value = number.number;
  const AllocationTally before = AllocationsSoFar();
  for (auto _ : state) {
    // The value goes through the optimiser's blind spot so the call is made
    // each time.
    benchmark::DoNotOptimize(value);
    std::string text = ullNumberToString(value);
    benchmark::DoNotOptimize(text);
  }
  ReportAllocations(state, before);
}

void NumberAbsl(benchmark::State &state, const NumberCase &number) {
  if (absl::StrCat(number.number) != number.digits) {
    state.SkipWithError("absl::StrCat wrote the wrong digits");
    return;
  }
  unsigned long long value = number.number;
  const AllocationTally before = AllocationsSoFar();
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    std::string text = absl::StrCat(value);
    benchmark::DoNotOptimize(text);
  }
  ReportAllocations(state, before);
}

void RegisterTextBenchmarks() {
  // A record's filter list, and a list far longer than any record holds.
  const std::vector<long> sizes = {10, 10000};
  for (const long size : sizes) {
    benchmark::RegisterBenchmark("Tokenize/ours", TokenizeOurs)->Arg(size);
    benchmark::RegisterBenchmark("Tokenize/absl", TokenizeAbsl)->Arg(size);
  }
  for (const long size : sizes) {
    benchmark::RegisterBenchmark("List2String/ours", List2StringOurs)->Arg(size);
    benchmark::RegisterBenchmark("List2String/absl", List2StringAbsl)->Arg(size);
  }
  for (const NumberCase &number : kNumbers) {
    benchmark::RegisterBenchmark(("ullNumberToString/ours/" + std::string(number.name)).c_str(),
                                 NumberOurs, number);
    benchmark::RegisterBenchmark(("ullNumberToString/absl/" + std::string(number.name)).c_str(),
                                 NumberAbsl, number);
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
