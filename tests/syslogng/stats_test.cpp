// The statistics parser that the delivery check and the tool share: which
// lines of syslog-ng-ctl stats output are the destination's counters.
#include "syslogng/stats.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace tavo::syslogng {
namespace {

// The name handed to the parser. Driver lines carry it with a number behind it, as in
// d_tavo_internet#0, while the destination line carries it bare. A longer name such as
// d_tavo_internet_2 must not match.
constexpr char kName[] = "d_tavo_internet";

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

// A message that never reached the server (the ietf driver), also shortened.
constexpr char kQueuedStats[] =
    "SourceName;SourceId;SourceInstance;State;Type;Number\n"
    "destination;d_tavo_internet;;a;processed;1\n"
    "dst.syslog;d_tavo_internet#0;tcp,127.0.0.1:34568;a;dropped;0\n"
    "dst.syslog;d_tavo_internet#0;tcp,127.0.0.1:34568;a;processed;1\n"
    "dst.syslog;d_tavo_internet#0;tcp,127.0.0.1:34568;a;queued;1\n"
    "dst.syslog;d_tavo_internet#0;tcp,127.0.0.1:34568;a;written;0\n";

// Written, queued and dropped are summed over the destination's drivers: 2 from #0 and 3 from #1
// give 5 written. A driver's processed and memory_usage lines add nothing to these three. A
// destination line alone does not count as a driver, nor does a line with a malformed id, the
// state o, a negative number or a source kind. A sum that would pass LLONG_MAX stays there, so the
// largest count plus 5 does not wrap to a negative value.
TEST(ParseDestinationCountsTest, ReadsTheDriverCountersOnly) {
  const struct {
    const char *name;
    std::string stats;
    // Tells a driver that has written nothing from a destination without driver counters: the
    // queued sample expects true with 0 written.
    bool found;
    long long written, queued, dropped;
  } cases[] = {
      {"written", kWrittenStats, true, 1, 0, 0},
      {"queued", kQueuedStats, true, 0, 1, 0},
      {"two drivers are summed",
       "dst.network;d_tavo_internet#0;tcp,a:1;a;written;2\n"
       "dst.network;d_tavo_internet#1;tcp,b:1;a;written;3\n"
       "dst.network;d_tavo_internet#1;tcp,b:1;a;dropped;4\n",
       true, 5, 0, 4},
      {"quoted id", "dst.syslog;\"d_tavo_internet#0\";tcp,::1:6514;a;queued;2\n", true, 0, 2, 0},
      {"IPv6 instance", "dst.network;d_tavo_internet#0;tcp,::1:514;a;written;7\n", true, 7, 0, 0},
      {"CRLF line ends", "dst.network;d_tavo_internet#0;x;a;written;1\r\n", true, 1, 0, 0},
      {"only the routed count", "destination;d_tavo_internet;;a;processed;1\n", false, 0, 0, 0},
      {"another destination", "dst.network;d_other#0;tcp,a:1;a;written;1\n", false, 0, 0, 0},
      {"id with a suffix", "dst.network;d_tavo_internet#0x;tcp,a:1;a;written;1\n", false, 0, 0, 0},
      {"id without number", "dst.network;d_tavo_internet#;tcp,a:1;a;written;1\n", false, 0, 0, 0},
      {"orphaned counter", "dst.network;d_tavo_internet#0;tcp,a:1;o;written;1\n", false, 0, 0, 0},
      {"not a number", "dst.network;d_tavo_internet#0;tcp,a:1;a;written;x\n", false, 0, 0, 0},
      {"negative", "dst.network;d_tavo_internet#0;tcp,a:1;a;written;-1\n", false, 0, 0, 0},
      {"too few fields", "dst.network;d_tavo_internet#0;a;written;1\n", false, 0, 0, 0},
      {"source kind", "src.network;d_tavo_internet#0;tcp,a:1;a;written;1\n", false, 0, 0, 0},
      {"empty", "", false, 0, 0, 0},
      {"sums stop at the largest count",
       "dst.network;d_tavo_internet#0;x;a;written;9223372036854775807\n"
       "dst.network;d_tavo_internet#1;x;a;written;5\n",
       true, LLONG_MAX, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const DestinationCounts counts = ParseDestinationCounts(c.stats, kName);
    EXPECT_EQ(counts.driverSeen, c.found);
    EXPECT_EQ(counts.written, c.found ? c.written : 0);
    EXPECT_EQ(counts.queued, c.queued);
    EXPECT_EQ(counts.dropped, c.dropped);
  }
}

// The count comes from the first place the marker appears and is neither a sum nor a maximum: 0
// then 5 gives 0, and 5 then 0 gives 5. With a blank before the first destination line the result
// is 0, not 5 or 7, so a match that does not start its line still ends the search. The name and
// the empty instance belong to the marker, so a line for d_other or one with the instance tcp
// leaves 0.
TEST(ParseDestinationCountsTest, TheFirstMarkerLineGivesTheProcessedCount) {
  const struct {
    const char *name;
    std::string stats;
    // 0 also stands for no usable line, so this value alone does not tell that case from a printed
    // 0.
    long long processed;
  } cases[] = {
      {"written stats", kWrittenStats, 1},
      {"0 then 5",
       "destination;d_tavo_internet;;a;processed;0\ndestination;d_tavo_internet;;a;processed;5\n",
       0},
      {"5 then 0",
       "destination;d_tavo_internet;;a;processed;5\ndestination;d_tavo_internet;;a;processed;0\n",
       5},
      {"a marker inside a line comes first",
       " destination;d_tavo_internet;;a;processed;5\ndestination;d_tavo_internet;;a;processed;7\n",
       0},
      {"another destination's processed line",
       "destination;d_other;;a;processed;4\ndestination;d_tavo_internet;tcp;a;processed;4\n", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseDestinationCounts(c.stats, kName).processed, c.processed);
  }
}

// The kind of line decides which types count: a destination line yields processed but not dropped,
// and a driver line yields written, queued or dropped but not processed. A blank or a plus before
// the number is accepted, -0 is 0, and a number too large for long long becomes LLONG_MAX. A value
// of -3 or one without digits gives no counter. Quotes around the id must come as a pair.
TEST(ParseStatsLineTest, ReadsOneLineOfTheDestination) {
  // What a line should yield; nullopt in the table means that the line gives no counter.
  struct Expected {
    CounterType type;
    long long value;
  };
  const struct {
    const char *line;
    std::optional<Expected> expected;
  } cases[] = {
      {"destination;d_tavo_internet;;a;processed;7", Expected{CounterType::kProcessed, 7}},
      {"destination;d_tavo_internet;;a;processed;7\n", Expected{CounterType::kProcessed, 7}},
      {"destination;d_tavo_internet;;a;processed; 7", Expected{CounterType::kProcessed, 7}},
      {"destination;d_tavo_internet;;a;processed;+7", Expected{CounterType::kProcessed, 7}},
      {"destination;d_tavo_internet;;a;processed;-3", std::nullopt},
      {"destination;d_tavo_internet;;a;processed;", std::nullopt},
      {"destination;d_tavo_internet;;a;processed;many", std::nullopt},
      {"destination;d_tavo_internet;;a;dropped;4", std::nullopt},
      {"destination;d_tavo_internet_2;;a;processed;4", std::nullopt},
      {"dst.network;d_tavo_internet#0;tcp,192.0.2.1:514;a;written;1",
       Expected{CounterType::kWritten, 1}},
      {"dst.syslog;\"d_tavo_internet#12\";tls,::1:6514;a;queued;3",
       Expected{CounterType::kQueued, 3}},
      {"dst.network;d_tavo_internet#0;udp,a:1;a;dropped;0", Expected{CounterType::kDropped, 0}},
      {"dst.network;d_tavo_internet#0;tcp,a:1;a;written;99999999999999999999",
       Expected{CounterType::kWritten, LLONG_MAX}},
      {"dst.network;d_tavo_internet#0;tcp,a:1;a;written;-0", Expected{CounterType::kWritten, 0}},
      {"dst.network;d_tavo_internet#0;tcp,a:1;a;processed;1", std::nullopt},
      {"dst.network;d_tavo_internet#0;tcp,a:1;a;memory_usage;1", std::nullopt},
      {"dst.network;\"d_tavo_internet#0;tcp,a:1;a;written;1", std::nullopt},
      {"dst.network;d_tavo_internet_2#0;tcp,a:1;a;written;1", std::nullopt},
      // Six fields: a ';' in the instance shifts the state and the type.
      {"dst.network;d_tavo_internet#0;tcp;x;a;written;1", std::nullopt},
      {"dst.network;d_tavo_internet#0;tcp,a:1;a;written;", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<StatsCounter> counter = ParseStatsLine(c.line, kName);
    // This has to be an ASSERT: the block below dereferences c.expected, which holds a value only
    // if both sides agree that there is a counter. A failure leaves the test, so later rows do not
    // run.
    ASSERT_EQ(counter.has_value(), c.expected.has_value());
    if (counter) {
      EXPECT_EQ(counter->type, c.expected->type);
      EXPECT_EQ(counter->value, c.expected->value);
    }
  }
}

}  // namespace
}  // namespace tavo::syslogng
