// Reading a destination's counters from syslog-ng-ctl stats output.
//
// The output holds one counter a line, kind;id;instance;state;type;value, in
// no fixed order. Two kinds of line of a destination NAME matter:
//   destination;NAME;;a;processed;1
//       messages routed to the destination (also while they wait in its queue)
//   dst.network;NAME#0;tcp,127.0.0.1:514;a;written;1
//   dst.syslog;"NAME#1";tls,::1:6514;a;queued;2
//       what one of its drivers has handed to the kernel (written), holds
//       (queued) or gave up (dropped); the id bare or in double quotes
// Routed is not sent: against a server that refuses the connection the first
// shows 1 and the second 0.
#ifndef TAVO_SYSLOGNG_STATS_H
#define TAVO_SYSLOGNG_STATS_H

#include <optional>
#include <string>
#include <string_view>

namespace tavo::syslogng {

enum class CounterType { kProcessed, kWritten, kQueued, kDropped };

struct StatsCounter {
  CounterType type;
  long long value;  // 0 or more
};

// The counter that one line gives NAME, or nothing. The line ends at its
// first line feed, if any. A driver line has six fields, the last running to
// the end of the line (so an instance cannot hold ';'), an active state "a"
// and a count; the processed line begins with "destination;NAME;;a;processed;"
// followed by a count. A count reads as "%lld" does: leading blanks, a sign,
// digits, anything after them ignored, clamped when out of range; a line
// without a count or with a negative one gives nothing.
//   "dst.network;NAME#0;tcp,a:1;a;written;1\r"  -> written 1
//   "dst.network;NAME#0x;tcp,a:1;a;written;1"   -> nothing (not a driver id)
//   "dst.network;NAME#0;tcp,a:1;o;written;1"    -> nothing (orphaned)
//   "src.network;NAME#0;tcp;a;written;1"        -> nothing (a source)
//   "destination;NAME;;a;processed;-3"          -> nothing
std::optional<StatsCounter> ParseStatsLine(std::string_view line, std::string_view destination);

// The destination's counters: processed from the first line that holds
// "destination;NAME;;a;processed;" anywhere (0 unless that line is a
// processed line with a count), the driver counters summed over all lines.
struct DestinationCounts {
  long long processed = 0;
  long long written = 0;
  long long queued = 0;
  long long dropped = 0;
  bool driverSeen = false;  // a written, queued or dropped line was there
};

// Collects the counters line by line, for output that arrives in pieces.
class DestinationStatsReader {
 public:
  explicit DestinationStatsReader(std::string destination);

  // Takes one line, or one piece of a longer line, which then counts as a
  // line of its own.
  void AddLine(std::string_view line);

  [[nodiscard]] const DestinationCounts &Counts() const { return counts_; }

 private:
  std::string destination_;
  std::string marker_;
  bool markerSeen_ = false;
  DestinationCounts counts_;
};

// The counters of NAME in the whole output `stats`, split at line feeds.
DestinationCounts ParseDestinationCounts(std::string_view stats, std::string_view destination);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_STATS_H
