// Reading the destination's counters from the statistics file that the test
// script keeps, and what explain says about them. The parser of the lines
// themselves is tested in tests/syslogng/stats_test.cpp.
#include "tavo-syslog/test_stats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <string>

#include "support/temp_dir.h"
#include "tavo-syslog/explain.h"

namespace tavo::tool {
namespace {

// The statistics of a test daemon whose message was written, as syslog-ng
// 3.38 printed them (shortened).
constexpr char kWrittenStats[] =
    "SourceName;SourceId;SourceInstance;State;Type;Number\n"
    "source;s_tavo_test;;a;processed;1\n"
    "dst.network;d_tavo_internet#0;tcp,127.0.0.1:34567;a;eps_last_24h;0\n"
    "destination;d_tavo_internet;;a;processed;1\n"
    "global;scratch_buffers_count;;a;queued;1\n"
    "center;;queued;a;processed;1\n"
    "dst.network;d_tavo_internet#0;tcp,127.0.0.1:34567;a;dropped;0\n"
    "dst.network;d_tavo_internet#0;tcp,127.0.0.1:34567;a;processed;1\n"
    "dst.network;d_tavo_internet#0;tcp,127.0.0.1:34567;a;queued;0\n"
    "dst.network;d_tavo_internet#0;tcp,127.0.0.1:34567;a;memory_usage;0\n"
    "dst.network;d_tavo_internet#0;tcp,127.0.0.1:34567;a;written;1\n"
    "src.unix-stream;s_tavo_test#0;unix-stream,anonymous;a;processed;1\n";

// Walks one path through the states that ReadStatsFile tells apart. The same file is absent,
// fresh, old and then without counters, so only its state on disk and the start time passed in
// decide the result.
TEST(ReadStatsFileTest, TellsAbsentStaleAndEmptyFilesApart) {
  testing::TempDir dir;
  const std::string path = dir.File("last-stats");
  const std::time_t now = std::time(nullptr);
  DestinationCounts counts;

  EXPECT_EQ(ReadStatsFile(path, now, &counts), StatsFile::kAbsent);

  testing::WriteFile(path, kWrittenStats);
  // The start time is put five seconds back, so the file just written counts as newer even if its
  // timestamp lags slightly behind the clock read above.
  EXPECT_EQ(ReadStatsFile(path, now - 5, &counts), StatsFile::kRead);
  // The 1 comes from the dst.network line of type written, the only line of that type in the
  // sample.
  EXPECT_EQ(counts.written, 1);

  // A file from before the test is an earlier test's.
  const utimbuf old{now - 3600, now - 3600};
  // Both timestamps go back an hour (3600 s) while the start stays at now, so good counters must
  // still be refused by age.
  ASSERT_EQ(::utime(path.c_str(), &old), 0);
  EXPECT_EQ(ReadStatsFile(path, now, &counts), StatsFile::kStale);

  // Fresh, but only the header line: this must not pass for a read with all counters at zero.
  testing::WriteFile(path, "SourceName;SourceId;SourceInstance;State;Type;Number\n");
  EXPECT_EQ(ReadStatsFile(path, now - 5, &counts), StatsFile::kNoCounts);

  // A path through a file, which no stat can follow.
  testing::WriteFile(dir.File("plain"), "");
  // Here stat fails with ENOTDIR rather than ENOENT, so the result is kUnreadable and not kAbsent.
  EXPECT_EQ(ReadStatsFile(dir.File("plain") + "/last-stats", now, &counts), StatsFile::kUnreadable);
}

// The counters left unset are expected to print as 0, so each case needs to set just the one it is
// about.
TEST(CountsVerdictTest, SaysWhatTheCountersMean) {
  DestinationCounts queued;
  queued.queued = 1;
  DestinationCounts dropped;
  dropped.dropped = 1;
  DestinationCounts written;
  written.written = 1;
  // The read result decides first: without kRead the verdict gives only why counts are missing.
  // With it, udp changes the wording for the same counts: queued 1 reads "never handed to the
  // server" over TCP and "never sent" over UDP.
  const struct {
    const char *name;
    StatsFile read;
    DestinationCounts counts;
    bool passed;
    bool udp;
    std::string expected;
  } cases[] = {
      {"absent",
       StatsFile::kAbsent,
       {},
       true,
       false,
       "the destination's counts are not available (the test script keeps no last-stats)"},
      {"stale",
       StatsFile::kStale,
       {},
       false,
       false,
       "the destination's counts are not available (last-stats is older than this test)"},
      {"written", StatsFile::kRead, written, true, false,
       "destination d_tavo_internet: written 1, queued 0, dropped 0"},
      {"queued over tcp", StatsFile::kRead, queued, false, false,
       "destination d_tavo_internet: written 0, queued 1, dropped 0; the message was never "
       "handed to the server"},
      {"queued over udp", StatsFile::kRead, queued, false, true,
       "destination d_tavo_internet: written 0, queued 1, dropped 0; the message was never sent"},
      {"dropped", StatsFile::kRead, dropped, false, false,
       "destination d_tavo_internet: written 0, queued 0, dropped 1; the daemon dropped the "
       "message"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CountsVerdict(c.read, c.counts, c.passed, c.udp), c.expected);
  }
}

}  // namespace
}  // namespace tavo::tool
