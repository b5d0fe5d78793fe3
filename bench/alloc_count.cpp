// The counting operator new. Every form of operator new of the C++ library
// ends in operator new(size_t) or its aligned twin, so these two count every
// allocation; the matching deletes release what they allocated. The shared
// library's calls reach them too: the definitions are exported from the
// executable and take the place of the C++ library's own.
#include "alloc_count.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// The one process-wide tally that operator new, having no context, can reach.
struct Tally {
  std::atomic<std::uint64_t> allocations{0};
  std::atomic<std::uint64_t> bytes{0};
};

Tally &ProcessTally() {
  static Tally tally;
  return tally;
}

void Count(std::size_t size) {
  Tally &tally = ProcessTally();
  tally.allocations.fetch_add(1, std::memory_order_relaxed);
  tally.bytes.fetch_add(size, std::memory_order_relaxed);
}

// operator new(0) must return a distinct pointer; malloc(0) may return null.
std::size_t AtLeastOne(std::size_t size) { return size == 0 ? 1 : size; }

}  // namespace

#define TAVO_BENCH_EXPORT __attribute__((visibility("default")))

TAVO_BENCH_EXPORT void *operator new(std::size_t size) {
  Count(size);
  void *memory = std::malloc(AtLeastOne(size));
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  return memory;
}

TAVO_BENCH_EXPORT void *operator new(std::size_t size, std::align_val_t alignment) {
  Count(size);
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (AtLeastOne(size) + align - 1) / align * align;
  void *memory = std::aligned_alloc(align, rounded);
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  return memory;
}

TAVO_BENCH_EXPORT void operator delete(void *memory) noexcept { std::free(memory); }

TAVO_BENCH_EXPORT void operator delete(void *memory, std::size_t /*size*/) noexcept {
  std::free(memory);
}

TAVO_BENCH_EXPORT void operator delete(void *memory, std::align_val_t /*alignment*/) noexcept {
  std::free(memory);
}

TAVO_BENCH_EXPORT void operator delete(void *memory, std::size_t /*size*/,
                                       std::align_val_t /*alignment*/) noexcept {
  std::free(memory);
}

namespace tavo::bench {

AllocationTally AllocationsSoFar() {
  const Tally &tally = ProcessTally();
  return {tally.allocations.load(std::memory_order_relaxed),
          tally.bytes.load(std::memory_order_relaxed)};
}

void ReportAllocations(benchmark::State &state, const AllocationTally &before) {
  const AllocationTally after = AllocationsSoFar();
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(after.allocations - before.allocations),
                         benchmark::Counter::kAvgIterations);
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(after.bytes - before.bytes),
                                               benchmark::Counter::kAvgIterations);
}

}  // namespace tavo::bench
