// The statistics parser of the delivery check and of the tool.
#include "syslogng/stats.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <utility>

namespace tavo::syslogng {
namespace {

constexpr std::string_view kDriverKindPrefix = "dst.";
constexpr std::string_view kActiveState = "a";
constexpr std::size_t kFields = 6;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A count at the start of `text`, read as strtoll reads it; nothing when no
// digit follows the blanks and sign, or the count is negative.
std::optional<long long> ParseCount(std::string_view text) {
  // Text after the digits is ignored, so "12abc" reads as 12. A minus sign is refused only with a
  // nonzero digit: "-0" is 0, "-5" is nothing.
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size() || !IsDigit(text[i])) {
    return std::nullopt;
  }
  long long value = 0;
  bool nonZero = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    const int digit = text[i] - '0';
    nonZero = nonZero || digit != 0;
    // Tests before multiplying, since signed overflow is undefined. At 922337203685477580 a next
    // digit 7 still gives exactly LLONG_MAX, while 8 saturates; once there, further digits leave
    // the value at LLONG_MAX.
    value = value > (LLONG_MAX - digit) / 10 ? LLONG_MAX : value * 10 + digit;
  }
  if (negative && nonZero) {
    return std::nullopt;
  }
  return value;
}

// "NAME#N", bare or in double quotes.
bool IsDriverId(std::string_view id, std::string_view destination) {
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"') {
    id = id.substr(1, id.size() - 2);
  }
  // The length test comes first: it keeps the index of '#' in range and demands at least one
  // character after it, because all_of below would accept an empty number. For destination
  // "d_net", "d_net#0" passes, "d_net#" and "d_net2#0" do not.
  if (id.size() <= destination.size() + 1 || id.substr(0, destination.size()) != destination ||
      id[destination.size()] != '#') {
    return false;
  }
  const std::string_view number = id.substr(destination.size() + 1);
  return std::all_of(number.begin(), number.end(), IsDigit);
}

std::optional<CounterType> DriverCounterType(std::string_view type) {
  if (type == "written") {
    return CounterType::kWritten;
  }
  if (type == "queued") {
    return CounterType::kQueued;
  }
  if (type == "dropped") {
    return CounterType::kDropped;
  }
  return std::nullopt;
}

// Splits `line` at ';' into kFields fields, the last running to the end;
// false for fewer.
bool SplitFields(std::string_view line, std::array<std::string_view, kFields> *fields) {
  // The fields are views into `line`, valid only as long as its text. Five semicolons are needed;
  // any further ones stay in the last field.
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < kFields; ++i) {
    const std::size_t end = line.find(';', start);
    if (end == std::string_view::npos) {
      return false;
    }
    (*fields)[i] = line.substr(start, end - start);
    start = end + 1;
  }
  (*fields)[kFields - 1] = line.substr(start);
  return true;
}

// The closing semicolon makes the count start right after the marker. For "d_net" it is
// "destination;d_net;;a;processed;".
std::string ProcessedMarker(std::string_view destination) {
  return "destination;" + std::string(destination) + ";;a;processed;";
}

// `b` must not be negative, or LLONG_MAX - b would itself overflow; ParseCount returns no negative
// count.
long long SaturatingAdd(long long a, long long b) { return a > LLONG_MAX - b ? LLONG_MAX : a + b; }

}  // namespace

std::optional<StatsCounter> ParseStatsLine(std::string_view line, std::string_view destination) {
  line = line.substr(0, line.find('\n'));
  const std::string marker = ProcessedMarker(destination);
  // A line that starts with the marker is settled here: with an unreadable count it gives nothing
  // and is not tried as a driver line.
  if (line.substr(0, marker.size()) == marker) {
    const std::optional<long long> count = ParseCount(line.substr(marker.size()));
    if (!count) {
      return std::nullopt;
    }
    return StatsCounter{CounterType::kProcessed, *count};
  }
  // A driver line such as "dst.network;d_net#0;host;a;written;12" gives kWritten and 12. The third
  // field is not looked at, and a driver's own "processed" line gives nothing, since
  // DriverCounterType does not map that word.
  std::array<std::string_view, kFields> fields;
  if (!SplitFields(line, &fields) ||
      fields[0].substr(0, kDriverKindPrefix.size()) != kDriverKindPrefix ||
      !IsDriverId(fields[1], destination) || fields[3] != kActiveState) {
    return std::nullopt;
  }
  const std::optional<CounterType> type = DriverCounterType(fields[4]);
  const std::optional<long long> count = ParseCount(fields[5]);
  if (!type || !count) {
    return std::nullopt;
  }
  return StatsCounter{*type, *count};
}

// The marker is built from the member, as the parameter has been moved from; destination_ must
// therefore be declared before marker_ in the class.
DestinationStatsReader::DestinationStatsReader(std::string destination)
    : destination_(std::move(destination)), marker_(ProcessedMarker(destination_)) {}

void DestinationStatsReader::AddLine(std::string_view line) {
  const std::optional<StatsCounter> counter = ParseStatsLine(line, destination_);
  // The marker is searched for anywhere in the line, while ParseStatsLine wants it at the start. A
  // first hit without a readable count still uses up the decision, so processed keeps its earlier
  // value and later marker lines cannot change it.
  if (!markerSeen_ && line.find(marker_) != std::string_view::npos) {
    // The first line holding the marker decides the processed count.
    markerSeen_ = true;
    if (counter && counter->type == CounterType::kProcessed) {
      counts_.processed = counter->value;
    }
    return;
  }
  if (!counter) {
    return;
  }
  switch (counter->type) {
    case CounterType::kProcessed:
      return;
    case CounterType::kWritten:
      // One destination may have several drivers (#0, #1), so their counts are summed: 5 and 7
      // written give 12.
      counts_.written = SaturatingAdd(counts_.written, counter->value);
      break;
    case CounterType::kQueued:
      counts_.queued = SaturatingAdd(counts_.queued, counter->value);
      break;
    case CounterType::kDropped:
      counts_.dropped = SaturatingAdd(counts_.dropped, counter->value);
      break;
  }
  // Set even when the count is 0, which tells an idle driver from one with no line at all.
  // Processed lines return before this point.
  counts_.driverSeen = true;
}

DestinationCounts ParseDestinationCounts(std::string_view stats, std::string_view destination) {
  DestinationStatsReader reader{std::string(destination)};
  std::size_t start = 0;
  while (start < stats.size()) {
    const std::size_t end = stats.find('\n', start);
    reader.AddLine(stats.substr(start, end == std::string_view::npos ? end : end - start));
    // A last line without a line feed has been read by now. Leaving here matters: npos + 1 wraps
    // to 0 and would start over from the first line.
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return reader.Counts();
}

}  // namespace tavo::syslogng
