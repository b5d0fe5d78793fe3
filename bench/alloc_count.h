// Heap allocations of the benchmark binary, counted by its own global
// operator new, so that a benchmark can say how many allocations one call of
// the code it times makes. Memory taken straight from malloc (the platform's
// C allocations, the C library's own) is not counted.
#ifndef TAVO_BENCH_ALLOC_COUNT_H
#define TAVO_BENCH_ALLOC_COUNT_H

#include <benchmark/benchmark.h>

#include <cstdint>

namespace tavo::bench {

// The allocations made through operator new since the program started.
struct AllocationTally {
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;
};

AllocationTally AllocationsSoFar();

// Sets the counters "allocs" and "bytes" of `state` to the allocations made
// since `before`, per iteration. Called right after the timing loop, so only
// the timed code's allocations are in the difference.
void ReportAllocations(benchmark::State &state, const AllocationTally &before);

}  // namespace tavo::bench

#endif  // TAVO_BENCH_ALLOC_COUNT_H
