// A long soak of SettingSave and SettingLoad: after a warm-up, thousands of
// cycles must leave the process with the same descriptors and the same heap
// in use. The figures are printed.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "fault/fault_support.h"
#include "support/record_fields.h"
#include "support/temp_dir.h"
#include "tavosyslogclient.h"

namespace tavo::testing {
namespace {

constexpr int kWarmUpCycles = 1000;
constexpr int kCycles = 20000;
// Heap in use may differ by what the allocator keeps for itself (a cached
// block, a grown free list); a leak of even a few bytes a cycle is far more.
constexpr long long kAllowedHeapGrowth = 16LL * 1024;

// One save of a record that alternates with the cycle, one load, and a check
// that the load returned what was saved. True when all of it worked.
bool Cycle(const std::string &file, int cycle) {
  RecordFields fields = {0,
                         cycle % 2 == 0 ? "soak.example" : "fd00::1",
                         1 + cycle % 65535,
                         cycle % 2,
                         (cycle / 2) % 2,
                         cycle % 2,
                         "/etc/ca-" + std::to_string(cycle) + ".pem",
                         {"kern", "local" + std::to_string(cycle % 8)},
                         {"err", "info"}};
  TavoSyslogSetting saved = RecordOf(fields);
  if (saved.SettingSave(file) != 0) {
    return false;
  }
  TavoSyslogSetting loaded;
  if (loaded.SettingLoad(file) != 0) {
    return false;
  }
  RecordFields back = FieldsOf(loaded);
  back.service = 0;
  return back == fields;
}

long long HeapInUse() { return static_cast<long long>(mallinfo2().uordblks); }

TEST(SettingSoak, ThousandsOfSavesAndLoadsKeepDescriptorsAndHeapFlat) {
  const TempDir dir;
  const std::string file = dir.File("settings.conf");
  int failures = 0;
  for (int cycle = 0; cycle < kWarmUpCycles; ++cycle) {
    failures += Cycle(file, cycle) ? 0 : 1;
  }
  const int descriptorsBefore = OpenDescriptors();
  const long long heapBefore = HeapInUse();
  const auto start = std::chrono::steady_clock::now();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    failures += Cycle(file, cycle) ? 0 : 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int descriptorsAfter = OpenDescriptors();
  const long long heapAfter = HeapInUse();
  std::printf(
      "settings soak: %d save/load cycles after %d warm-up ones, %d failed, %.1f s; open "
      "descriptors %d before, %d after; heap in use %lld bytes before, %lld after (%+lld)\n",
      kCycles, kWarmUpCycles, failures, seconds, descriptorsBefore, descriptorsAfter, heapBefore,
      heapAfter, heapAfter - heapBefore);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(descriptorsAfter, descriptorsBefore);
  EXPECT_LT(heapAfter - heapBefore, kAllowedHeapGrowth);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"settings.conf"});
}

}  // namespace
}  // namespace tavo::testing
