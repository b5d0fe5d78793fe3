// One syslog message as a line for a UNIX-domain stream source: the record's
// fields in the RFC 5424 (IETF) or RFC 3164 (BSD) form, then a line feed.
#ifndef TAVO_PLATFORM_SYSLOG_WRITER_H
#define TAVO_PLATFORM_SYSLOG_WRITER_H

#include <optional>
#include <string>
#include <string_view>

#include "tavo_platform.h"

namespace tavo::platform {

// A local wall-clock time, field by field.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// `text` as "YYYY-MM-DDTHH:MM:SS": nothing unless it is exactly that, with a
// date of the calendar (leap years counted) and a time from 00:00:00 to
// 23:59:59 (no leap second, which RFC 5424 forbids).
std::optional<LocalTime> ParseLocalTime(std::string_view text);

// The offset east of UTC, in seconds, of the local zone (TZ) at the local time
// `time`, as mktime finds it. A time that a daylight-saving change skips gets
// the offset mktime settles on; a time that occurs twice gets the one mktime
// picks. Nothing when mktime cannot place the time.
std::optional<long> LocalZoneOffset(const LocalTime &time);

// The line for `record`, line feed included, taking the local zone to be
// `zoneOffsetSeconds` east of UTC.
//
//   format 1:    <PRI>1 TIMESTAMP HOSTNAME APP-NAME - - - MSG
//                TIMESTAMP is the record's time plus the offset as "+hh:mm" or
//                "-hh:mm" ("+00:00" for UTC; seconds of an offset are dropped)
//   otherwise:   <PRI>Mmm dd hh:mm:ss HOSTNAME APP-NAME: MSG
//                English month, day padded with a space ("Dec  3")
//
// PRI is facility*8+severity. An empty host name or app-name is sent as "-",
// RFC 5424's nil value; an empty message leaves out the space before it. The
// message goes out byte for byte.
//
// Nothing, so that nothing is sent, when: a text is null; the facility is
// outside 0..23 or the severity outside 0..7; the timestamp does not parse
// (ParseLocalTime); the host name is longer than 255 bytes or the app-name
// longer than 48, or either holds a byte outside printable US-ASCII (33..126,
// so no space or control character); the message holds a line feed; the
// offset is a day or more. Both forms apply the same rules.
std::optional<std::string> FormatSyslogLine(const SyslogSocketRecord &record,
                                            long zoneOffsetSeconds);

// Sends all of `bytes` on the stream socket `socket` with MSG_NOSIGNAL, so a
// closed peer gives EPIPE rather than SIGPIPE. Short sends and EINTR are
// retried, and a non-blocking socket is waited on until it takes more.
// Returns 0, or -errno on failure (-ENOTSOCK for a descriptor that is not a
// socket), after which an unknown part of `bytes` was sent.
int SendAll(int socket, std::string_view bytes);

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_SYSLOG_WRITER_H
