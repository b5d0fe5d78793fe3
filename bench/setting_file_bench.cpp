// The settings file on the stand-in platform: SettingSave, SettingLoad and a
// save followed by a load into a fresh record, in a private temporary
// directory. The file holds a realistic record (a TLS server with both filter
// lists) and two lines of the package's own that every save keeps. A load also
// asks the service manager whether the client job runs, as SettingLoad always
// does, so its time includes that program's run. Each benchmark reports its
// allocations per call.
//
// Usage: setting_file_bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "alloc_count.h"
#include "support/record_fields.h"
#include "support/temp_dir.h"
#include "tavosyslogclient.h"

namespace {

using tavo::bench::AllocationsSoFar;
using tavo::bench::AllocationTally;
using tavo::bench::ReportAllocations;
using tavo::testing::FieldsOf;
using tavo::testing::RecordFields;

const RecordFields kRecord = {
    0,
    "logs.example.net",
    6514,
    0,
    1,
    1,
    "/etc/ssl/certs/log-server-ca.pem",
    {"kern", "user", "mail", "daemon", "auth", "syslog", "cron", "authpriv", "local0", "local7"},
    {"emerg", "alert", "crit", "err", "warning"},
};

// Lines the package keeps in the same file, which every save must carry over.
constexpr char kOtherLines[] = "# remote syslog client\nclient_enabled=\"yes\"\n";

// The settings file of one benchmark, in a directory of its own.
class SettingsFile {
 public:
  SettingsFile() : path_(dir_.File("client.conf")) {
    std::ofstream out(path_, std::ios::binary);
    out << kOtherLines;
  }
  [[nodiscard]] const std::string &Path() const { return path_; }

 private:
  tavo::testing::TempDir dir_;
  std::string path_;
};

// True when a save of kRecord kept the package's lines and a load gives
// kRecord back, with the service state the load found.
bool RoundTripKeepsRecord(const std::string &path) {
  TavoSyslogSetting saved = tavo::testing::RecordOf(kRecord);
  TavoSyslogSetting loaded;
  if (saved.SettingSave(path) != 0 || loaded.SettingLoad(path) != 0) {
    return false;
  }
  if (tavo::testing::ReadFile(path).find(kOtherLines) == std::string::npos) {
    return false;
  }
  RecordFields expected = kRecord;
  expected.service = loaded.ServiceGet();
  return FieldsOf(loaded) == expected;
}

// Times `step` on a settings file of its own, once a round trip on that file
// has given the record back (else the fault is reported instead of timed);
// reports the allocations per step.
template <typename Step>
void TimeOnFile(benchmark::State &state, const Step &step) {
  const SettingsFile file;
  if (!RoundTripKeepsRecord(file.Path())) {
    state.SkipWithError("the record did not come back from the settings file");
    return;
  }
  const AllocationTally before = AllocationsSoFar();
  for (auto _ : state) {
    benchmark::DoNotOptimize(step(file.Path()));
  }
  ReportAllocations(state, before);
}

void SettingSave(benchmark::State &state) {
  TavoSyslogSetting record = tavo::testing::RecordOf(kRecord);
  TimeOnFile(state, [&record](const std::string &path) { return record.SettingSave(path); });
}

void SettingLoad(benchmark::State &state) {
  TavoSyslogSetting record;
  TimeOnFile(state, [&record](const std::string &path) { return record.SettingLoad(path); });
}

// A save, then a load into a fresh record.
void SettingRoundTrip(benchmark::State &state) {
  TavoSyslogSetting saved = tavo::testing::RecordOf(kRecord);
  TimeOnFile(state, [&saved](const std::string &path) {
    TavoSyslogSetting loaded;
    const int saveResult = saved.SettingSave(path);
    return saveResult != 0 ? saveResult : loaded.SettingLoad(path);
  });
}

}  // namespace

BENCHMARK(SettingSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(SettingLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(SettingRoundTrip)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
