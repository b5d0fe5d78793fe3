// TAVOSyslogSocketWrite: formats the record as one line (FormatSyslogLine, a
// pure function of the record and the zone offset) and sends all of it.
#include "syslog_writer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace tavo::platform {
namespace {

constexpr int kIetfFormat = 1;
constexpr int kMaxFacility = 23;
constexpr int kMaxSeverity = 7;
constexpr size_t kMaxHostNameLength = 255;
constexpr size_t kMaxAppNameLength = 48;
constexpr long kSecondsPerDay = 24L * 60 * 60;
constexpr std::string_view kNilValue = "-";
constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The number written by the `count` digits of `text` from `start`; nothing
// when one of them is not a digit.
std::optional<int> Digits(std::string_view text, size_t start, size_t count) {
  int value = 0;
  for (const char digit : text.substr(start, count)) {
    if (digit < '0' || digit > '9') {
      return std::nullopt;
    }
    value = value * 10 + (digit - '0');
  }
  return value;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsCalendarTime(const LocalTime &t) {
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= DaysInMonth(t.year, t.month) &&
         t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

// A host name or app-name that RFC 5424 allows in its header: at most
// `maxLength` bytes, each printable US-ASCII (33..126). Empty is allowed here;
// it is sent as the nil value.
bool IsHeaderField(std::string_view text, size_t maxLength) {
  return text.size() <= maxLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '!' && c <= '~'; });
}

std::string_view OrNil(std::string_view text) { return text.empty() ? kNilValue : text; }

// The record's parsed time when every field of the record is usable.
std::optional<LocalTime> CheckRecord(const SyslogSocketRecord &record) {
  if (record.timestamp == nullptr || record.hostname == nullptr || record.appName == nullptr ||
      record.message == nullptr || record.facility < 0 || record.facility > kMaxFacility ||
      record.severity < 0 || record.severity > kMaxSeverity ||
      !IsHeaderField(record.hostname, kMaxHostNameLength) ||
      !IsHeaderField(record.appName, kMaxAppNameLength) ||
      std::string_view(record.message).find('\n') != std::string_view::npos) {
    return std::nullopt;
  }
  return ParseLocalTime(record.timestamp);
}

void AppendTwoDigits(std::string *out, int value) {
  *out += static_cast<char>('0' + value / 10);
  *out += static_cast<char>('0' + value % 10);
}

// "+hh:mm" or "-hh:mm"; whole minutes, any seconds dropped.
std::string ZoneOffsetText(long offsetSeconds) {
  const long minutes = std::labs(offsetSeconds) / 60;
  std::string text(1, offsetSeconds < 0 ? '-' : '+');
  AppendTwoDigits(&text, static_cast<int>(minutes / 60));
  text += ':';
  AppendTwoDigits(&text, static_cast<int>(minutes % 60));
  return text;
}

// "Mmm dd hh:mm:ss", the day padded with a space.
std::string BsdTimestamp(const LocalTime &t) {
  std::string text = kMonths[t.month - 1];
  text += ' ';
  text += t.day < 10 ? ' ' : static_cast<char>('0' + t.day / 10);
  text += static_cast<char>('0' + t.day % 10);
  text += ' ';
  AppendTwoDigits(&text, t.hour);
  text += ':';
  AppendTwoDigits(&text, t.minute);
  text += ':';
  AppendTwoDigits(&text, t.second);
  return text;
}

// Waits until `socket` can take more bytes. Returns 0 or -errno.
int WaitWritable(int socket) {
  pollfd watch{socket, POLLOUT, 0};
  int ready = -1;
  do {
    ready = ::poll(&watch, 1, -1);
  } while (ready < 0 && errno == EINTR);
  return ready < 0 ? -errno : 0;
}

}  // namespace

std::optional<LocalTime> ParseLocalTime(std::string_view text) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const std::optional<int> year = Digits(text, 0, 4);
  const std::optional<int> month = Digits(text, 5, 2);
  const std::optional<int> day = Digits(text, 8, 2);
  const std::optional<int> hour = Digits(text, 11, 2);
  const std::optional<int> minute = Digits(text, 14, 2);
  const std::optional<int> second = Digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) {
    return std::nullopt;
  }
  const LocalTime time{*year, *month, *day, *hour, *minute, *second};
  if (!IsCalendarTime(time)) {
    return std::nullopt;
  }
  return time;
}

std::optional<long> LocalZoneOffset(const LocalTime &time) {
  std::tm fields{};
  fields.tm_year = time.year - 1900;
  fields.tm_mon = time.month - 1;
  fields.tm_mday = time.day;
  fields.tm_hour = time.hour;
  fields.tm_min = time.minute;
  fields.tm_sec = time.second;
  fields.tm_isdst = -1;  // let the zone's rules decide
  // mktime fills in the weekday only on success; -1 is also a valid time, so
  // its result alone does not tell.
  fields.tm_wday = -1;
  static_cast<void>(std::mktime(&fields));
  if (fields.tm_wday < 0) {
    return std::nullopt;
  }
  return fields.tm_gmtoff;
}

std::optional<std::string> FormatSyslogLine(const SyslogSocketRecord &record,
                                            long zoneOffsetSeconds) {
  const std::optional<LocalTime> time = CheckRecord(record);
  if (!time || std::labs(zoneOffsetSeconds) >= kSecondsPerDay) {
    return std::nullopt;
  }
  const std::string_view hostName = OrNil(record.hostname);
  const std::string_view appName = OrNil(record.appName);
  const std::string_view message = record.message;

  std::string line = "<" + std::to_string(record.facility * 8 + record.severity) + ">";
  if (record.format == kIetfFormat) {
    line += "1 ";
    line += record.timestamp;
    line += ZoneOffsetText(zoneOffsetSeconds);
    line += ' ';
    line += hostName;
    line += ' ';
    line += appName;
    line += " - - -";  // no process id, message id or structured data
  } else {
    line += BsdTimestamp(*time);
    line += ' ';
    line += hostName;
    line += ' ';
    line += appName;
    line += ':';
  }
  if (!message.empty()) {
    line += ' ';
    line += message;
  }
  line += '\n';
  return line;
}

int SendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent == 0) {
      return -EIO;  // a stream socket never takes nothing of a non-empty send
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return -errno;
    }
    const int waited = WaitWritable(socket);
    if (waited != 0) {
      return waited;
    }
  }
  return 0;
}

}  // namespace tavo::platform

// A descriptor that is not a socket is refused (send fails with ENOTSOCK)
// rather than written with write(2), which would raise SIGPIPE on a pipe whose
// reader is gone. The record's `reserved` field is not looked at.
int TAVOSyslogSocketWrite(int socket, const SyslogSocketRecord *record) {
  if (record == nullptr) {
    return -1;
  }
  try {
    long zoneOffset = 0;
    if (record->format == tavo::platform::kIetfFormat) {
      const std::optional<tavo::platform::LocalTime> time =
          record->timestamp == nullptr ? std::nullopt
                                       : tavo::platform::ParseLocalTime(record->timestamp);
      const std::optional<long> offset =
          time ? tavo::platform::LocalZoneOffset(*time) : std::nullopt;
      if (!offset) {
        return -1;
      }
      zoneOffset = *offset;
    }
    const std::optional<std::string> line = tavo::platform::FormatSyslogLine(*record, zoneOffset);
    if (!line) {
      return -1;
    }
    return tavo::platform::SendAll(socket, *line) == 0 ? 0 : -1;
  } catch (...) {
    return -1;
  }
}
