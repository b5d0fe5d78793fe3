// The syslog line: the formatter byte for byte against hand-written lines, the
// local zone offset under fixed TZ rules, and TAVOSyslogSocketWrite through a
// real UNIX-domain stream socket pair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "syslog_writer.h"
#include "tavo_platform.h"
#include "unique_fd.h"

namespace {

using tavo::UniqueFd;
using tavo::platform::FormatSyslogLine;
using tavo::platform::LocalTime;
using tavo::platform::LocalZoneOffset;

constexpr long kMinute = 60;
constexpr long kHour = 60 * kMinute;
constexpr int kBsd = 0;
// Selects the IETF form; other values, such as 2 and -1 in the cases below, give the BSD form.
constexpr int kIetf = 1;

// The defaults make a valid record, so a test changes only the field it is about. Facility 1 and
// severity 6 give the priority 1 * 8 + 6 = 14 seen in most expected lines.
struct Fields {
  int format = kBsd;
  int facility = 1;
  int severity = 6;
  const char *timestamp = "2026-12-23T16:42:37";
  const char *hostname = "dev1";
  const char *appName = "System";
  const char *message = "Test message";
};

// Copies the pointers, not the text, so the strings behind the fields must outlive the record. The
// literals and the constants below do.
SyslogSocketRecord RecordOf(const Fields &f) {
  return {f.format, f.facility, f.severity, f.timestamp, f.hostname, f.appName, f.message, 0};
}

Fields Ietf() {
  Fields f;
  f.format = kIetf;
  return f;
}

// The fields of the usual record with one changed.
template <typename Change>
Fields With(Fields f, Change change) {
  // Works on its own copy, taken by value, so the fields passed in keep their values and cases do
  // not affect each other.
  change(f);
  return f;
}

// These four stand on both sides of the length limits: 255 bytes for a host name and 48 for an
// app-name are accepted, one more is refused. They are kept at namespace scope because the records
// hold only pointers into them.
const std::string kLongHost(255, 'h');
const std::string kTooLongHost(256, 'h');
const std::string kLongApp(48, 'a');
const std::string kTooLongApp(49, 'a');

TEST(FormatSyslogLineTest, WritesTheExactLine) {
  struct Case {
    const char *name;
    Fields fields;
    long offset;
    std::string expected;
  };
  // The offset is passed in, so these lines do not depend on the zone of the machine. It appears
  // only in the IETF form, as sign, hours and minutes with the seconds cut off: -(9 * 60 + 21) is
  // -561 seconds and gives -00:09, and 24 hours less one second gives +23:59.
  const Case cases[] = {
      {"BSD", Fields(), kHour, "<14>Dec 23 16:42:37 dev1 System: Test message\n"},
      {"IETF, zone east of UTC", Ietf(), kHour,
       "<14>1 2026-12-23T16:42:37+01:00 dev1 System - - - Test message\n"},
      {"IETF, UTC", Ietf(), 0, "<14>1 2026-12-23T16:42:37+00:00 dev1 System - - - Test message\n"},
      {"IETF, zone west of UTC", Ietf(), -5 * kHour,
       "<14>1 2026-12-23T16:42:37-05:00 dev1 System - - - Test message\n"},
      {"IETF, half-hour zone west", Ietf(), -(3 * kHour + 30 * kMinute),
       "<14>1 2026-12-23T16:42:37-03:30 dev1 System - - - Test message\n"},
      {"IETF, quarter-hour zone east", Ietf(), 12 * kHour + 45 * kMinute,
       "<14>1 2026-12-23T16:42:37+12:45 dev1 System - - - Test message\n"},
      {"IETF, largest offset", Ietf(), 24 * kHour - 1,
       "<14>1 2026-12-23T16:42:37+23:59 dev1 System - - - Test message\n"},
      {"IETF, seconds of an offset dropped", Ietf(), -(9 * kMinute + 21),
       "<14>1 2026-12-23T16:42:37-00:09 dev1 System - - - Test message\n"},
      {"format 2 is BSD", With(Fields(), [](Fields &f) { f.format = 2; }), kHour,
       "<14>Dec 23 16:42:37 dev1 System: Test message\n"},
      {"negative format is BSD", With(Fields(), [](Fields &f) { f.format = -1; }), 0,
       "<14>Dec 23 16:42:37 dev1 System: Test message\n"},
      {"BSD, single-digit day padded with a space",
       With(Fields(), [](Fields &f) { f.timestamp = "2026-03-05T07:08:09"; }), 0,
       "<14>Mar  5 07:08:09 dev1 System: Test message\n"},
      {"BSD, January the 10th at midnight",
       With(Fields(), [](Fields &f) { f.timestamp = "2027-01-10T00:00:00"; }), 0,
       "<14>Jan 10 00:00:00 dev1 System: Test message\n"},
      {"BSD, last second of a leap day",
       With(Fields(), [](Fields &f) { f.timestamp = "2028-02-29T23:59:59"; }), 0,
       "<14>Feb 29 23:59:59 dev1 System: Test message\n"},
      {"IETF keeps the single-digit day as written",
       With(Ietf(), [](Fields &f) { f.timestamp = "2026-09-01T01:02:03"; }), 2 * kHour,
       "<14>1 2026-09-01T01:02:03+02:00 dev1 System - - - Test message\n"},
      {"lowest priority",
       With(Fields(),
            [](Fields &f) {
              // The lowest facility and severity give 0 * 8 + 0 = 0, written as a single digit
              // without padding.
              f.facility = 0;
              f.severity = 0;
            }),
       0, "<0>Dec 23 16:42:37 dev1 System: Test message\n"},
      {"highest priority",
       With(Ietf(),
            [](Fields &f) {
              // The highest accepted pair gives 23 * 8 + 7 = 191, the largest priority.
              f.facility = 23;
              f.severity = 7;
            }),
       0, "<191>1 2026-12-23T16:42:37+00:00 dev1 System - - - Test message\n"},
      {"IETF, empty host name and app-name are nil",
       With(Ietf(),
            [](Fields &f) {
              // An empty field becomes "-", so the number of space-separated fields stays the same
              // and a reader does not take the next field for this one.
              f.hostname = "";
              f.appName = "";
            }),
       0, "<14>1 2026-12-23T16:42:37+00:00 - - - - - Test message\n"},
      {"BSD, empty host name and app-name are nil",
       With(Fields(),
            [](Fields &f) {
              // The BSD form uses the same "-" here, and the colon still follows the app-name.
              f.hostname = "";
              f.appName = "";
            }),
       0, "<14>Dec 23 16:42:37 - -: Test message\n"},
      {"IETF, empty message", With(Ietf(), [](Fields &f) { f.message = ""; }), 0,
       "<14>1 2026-12-23T16:42:37+00:00 dev1 System - - -\n"},
      {"BSD, empty message", With(Fields(), [](Fields &f) { f.message = ""; }), 0,
       "<14>Dec 23 16:42:37 dev1 System:\n"},
      {"message bytes go out as they are",
       With(Ietf(), [](Fields &f) { f.message = "tab\there, cr\r, \xc3\xa9t\xc3\xa9, 100% $(x)"; }),
       0,
       "<14>1 2026-12-23T16:42:37+00:00 dev1 System - - - tab\there, cr\r, \xc3\xa9t\xc3\xa9, "
       "100% $(x)\n"},
      {"longest host name and app-name",
       With(Ietf(),
            [](Fields &f) {
              f.hostname = kLongHost.c_str();
              f.appName = kLongApp.c_str();
            }),
       0,
       "<14>1 2026-12-23T16:42:37+00:00 " + kLongHost + " " + kLongApp + " - - - Test message\n"},
      {"punctuation in host name and app-name",
       With(Fields(),
            [](Fields &f) {
              f.hostname = "dev-1.example.org";
              f.appName = "a!~[1]";
            }),
       0, "<14>Dec 23 16:42:37 dev-1.example.org a!~[1]: Test message\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatSyslogLine(RecordOf(c.fields), c.offset), c.expected);
  }
}

TEST(FormatSyslogLineTest, RefusesUnusableRecordsInBothForms) {
  struct Case {
    const char *name;
    // A plain function pointer is enough, as the lambdas capture nothing; the overlong names they
    // use are at namespace scope.
    void (*change)(Fields &);
  };
  // Range checks are tried just outside each end: facility -1 and 24, severity -1 and 8. The
  // timestamp must be a real date in the exact 19-character form; 2100 is divisible by 100 but not
  // by 400, so it has no February 29.
  const Case cases[] = {
      {"null timestamp", [](Fields &f) { f.timestamp = nullptr; }},
      {"null host name", [](Fields &f) { f.hostname = nullptr; }},
      {"null app-name", [](Fields &f) { f.appName = nullptr; }},
      {"null message", [](Fields &f) { f.message = nullptr; }},
      {"facility -1", [](Fields &f) { f.facility = -1; }},
      {"facility 24", [](Fields &f) { f.facility = 24; }},
      {"severity -1", [](Fields &f) { f.severity = -1; }},
      {"severity 8", [](Fields &f) { f.severity = 8; }},
      {"line feed inside the message", [](Fields &f) { f.message = "two\nlines"; }},
      {"line feed ending the message", [](Fields &f) { f.message = "line\n"; }},
      {"line feed in the host name", [](Fields &f) { f.hostname = "dev\n1"; }},
      {"space in the host name", [](Fields &f) { f.hostname = "dev 1"; }},
      {"tab in the app-name", [](Fields &f) { f.appName = "Sys\ttem"; }},
      {"space in the app-name", [](Fields &f) { f.appName = "My App"; }},
      {"non-ASCII app-name", [](Fields &f) { f.appName = "Syst\xc3\xa8me"; }},
      {"DEL in the host name", [](Fields &f) { f.hostname = "dev\x7f"; }},
      {"host name of 256 bytes", [](Fields &f) { f.hostname = kTooLongHost.c_str(); }},
      {"app-name of 49 bytes", [](Fields &f) { f.appName = kTooLongApp.c_str(); }},
      {"timestamp with a space for T", [](Fields &f) { f.timestamp = "2026-12-23 16:42:37"; }},
      {"timestamp with a zone", [](Fields &f) { f.timestamp = "2026-12-23T16:42:37Z"; }},
      {"timestamp with fractions", [](Fields &f) { f.timestamp = "2026-12-23T16:42:37.5"; }},
      {"timestamp without seconds", [](Fields &f) { f.timestamp = "2026-12-23T16:42"; }},
      {"empty timestamp", [](Fields &f) { f.timestamp = ""; }},
      {"timestamp with a sign", [](Fields &f) { f.timestamp = "+026-12-23T16:42:37"; }},
      {"timestamp with a letter", [](Fields &f) { f.timestamp = "2026-1a-23T16:42:37"; }},
      {"month 00", [](Fields &f) { f.timestamp = "2026-00-23T16:42:37"; }},
      {"month 13", [](Fields &f) { f.timestamp = "2026-13-23T16:42:37"; }},
      {"day 00", [](Fields &f) { f.timestamp = "2026-12-00T16:42:37"; }},
      {"April 31", [](Fields &f) { f.timestamp = "2026-04-31T16:42:37"; }},
      {"February 29 of a common year", [](Fields &f) { f.timestamp = "2100-02-29T16:42:37"; }},
      {"hour 24", [](Fields &f) { f.timestamp = "2026-12-23T24:00:00"; }},
      {"minute 60", [](Fields &f) { f.timestamp = "2026-12-23T16:60:37"; }},
      {"leap second", [](Fields &f) { f.timestamp = "2026-12-31T23:59:60"; }},
  };
  // Each bad record goes through both forms, so a check made in only one of them would show, such
  // as a full timestamp check left out for the BSD form, which does not print the year.
  for (const int format : {kBsd, kIetf}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (format == kIetf ? " (IETF)" : " (BSD)"));
      Fields fields;
      fields.format = format;
      // Starts from fresh defaults each time, so a change made by one case does not reach the
      // next.
      c.change(fields);
      EXPECT_EQ(FormatSyslogLine(RecordOf(fields), 0), std::nullopt);
    }
  }
  SCOPED_TRACE("zone offset of a day or more");
  // One second more than the largest offset accepted above, and then the same distance west of
  // UTC.
  EXPECT_EQ(FormatSyslogLine(RecordOf(Ietf()), 24 * kHour), std::nullopt);
  EXPECT_EQ(FormatSyslogLine(RecordOf(Ietf()), -24 * kHour), std::nullopt);
}

// Sets TZ for the length of one test and restores the one before.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string at once, because a later setenv may invalidate the pointer that getenv
    // gives.
    const char *old = std::getenv("TZ");
    if (old != nullptr) {
      old_ = old;
    }
  }
  // An unset TZ and an empty one mean different things, so a variable that was not there is
  // removed again, not set to "". The tzset that follows makes the C library take up the restored
  // value.
  void TearDown() override {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // The zone rules are shared by the whole process and read from TZ by tzset, so changing the
  // variable is followed by that call.
  static void UseZone(const char *rules) {
    ASSERT_EQ(::setenv("TZ", rules, 1), 0);
    ::tzset();
  }

 private:
  // Empty when TZ was not set before the test.
  std::optional<std::string> old_;
};

using LocalZoneOffsetTest = ZoneTest;

TEST_F(LocalZoneOffsetTest, FollowsTheZoneRulesAtThatTime) {
  // POSIX rule strings, so no zone database is needed.
  constexpr const char *kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
  // Five hours west of UTC, with summer time from the second Sunday in March to the first Sunday
  // in November.
  constexpr const char *kUsEastern = "EST5EDT,M3.2.0,M11.1.0";
  struct Case {
    const char *zone;
    LocalTime time;
    long offset;
  };
  // The central European zone is tried in December and in July, giving 3600 and 7200 seconds, so
  // an offset taken from the current date instead of the given time would fail one of the two. The
  // last zone has an offset that is not a whole hour.
  const Case cases[] = {
      {"UTC0", {2026, 12, 23, 16, 42, 37}, 0},
      {kCentralEurope, {2026, 12, 23, 16, 42, 37}, kHour},
      {kCentralEurope, {2026, 7, 1, 12, 0, 0}, 2 * kHour},
      {kUsEastern, {2026, 1, 15, 8, 0, 0}, -5 * kHour},
      {kUsEastern, {2026, 8, 15, 8, 0, 0}, -4 * kHour},
      {"<+0530>-5:30", {2026, 12, 23, 16, 42, 37}, 5 * kHour + 30 * kMinute},
  };
  for (const Case &c : cases) {
    // The month is part of the trace because a zone appears with more than one date.
    SCOPED_TRACE(std::string(c.zone) + " month " + std::to_string(c.time.month));
    UseZone(c.zone);
    EXPECT_EQ(LocalZoneOffset(c.time), c.offset);
  }
}

// The two ends of a connected UNIX-domain stream socket pair.
struct SocketPair {
  SocketPair() {
    int ends[2] = {-1, -1};
    // EXPECT, because ASSERT returns from the function and cannot be used in a constructor. On
    // failure both ends stay -1, and the calls that use them then fail.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // From here each descriptor has an owner that closes it, and a test can close one end early
    // with Reset.
    writer.Reset(ends[0]);
    reader.Reset(ends[1]);
  }
  UniqueFd writer;
  UniqueFd reader;
};

// Reads from `fd` up to and including the first line feed, in chunks of at
// most `chunk` bytes, calling `afterEachRead` after each read.
template <typename AfterRead>
std::string ReadLine(int fd, size_t chunk, AfterRead afterEachRead) {
  std::string line;
  std::string buffer(chunk, '\0');
  // Checks only the last byte received, so it suits a stream that carries one line at a time, as
  // here, where each line is read before the next is sent. The empty test comes first because
  // back() needs a character.
  while (line.empty() || line.back() != '\n') {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal before any byte arrived is no end of input, so the read is tried again.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // At end of file or on an error, what has arrived so far is returned, and the caller's
    // comparison shows that the line feed is missing.
    if (got <= 0) {
      break;
    }
    line.append(buffer.data(), static_cast<size_t>(got));
    afterEachRead();
  }
  return line;
}

std::string ReadLine(int fd) {
  return ReadLine(fd, 4096, [] {});
}

class SyslogSocketWriteTest : public ZoneTest {
 protected:
  void SetUp() override {
    // Has to come first: it saves the TZ that UseZone then overwrites.
    ZoneTest::SetUp();
    // A fixed zone makes the offsets in the expected lines known: +01:00 for December dates and
    // +02:00 for July ones, wherever the test runs.
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // A SIGPIPE would end the test program, as it would the caller.
    oldPipe_ = std::signal(SIGPIPE, SIG_DFL);
  }
  void TearDown() override {
    // The signal setting belongs to the whole process, so the one found by SetUp is put back for
    // later tests.
    std::signal(SIGPIPE, oldPipe_);
    ZoneTest::TearDown();
  }

  SocketPair pair_;

 private:
  void (*oldPipe_)(int) = SIG_DFL;
};

TEST_F(SyslogSocketWriteTest, SendsTheLineAndLeavesTheSocketOpen) {
  const SyslogSocketRecord ietf = RecordOf(Ietf());
  ASSERT_EQ(TAVOSyslogSocketWrite(pair_.writer.Get(), &ietf), 0);
  EXPECT_EQ(ReadLine(pair_.reader.Get()),
            "<14>1 2026-12-23T16:42:37+01:00 dev1 System - - - Test message\n");

  // Same zone, summer date: the offset follows the record's timestamp, not the day the test runs,
  // so it is +02:00 here and +01:00 above.
  const SyslogSocketRecord summer =
      RecordOf(With(Ietf(), [](Fields &f) { f.timestamp = "2026-07-01T12:00:00"; }));
  ASSERT_EQ(TAVOSyslogSocketWrite(pair_.writer.Get(), &summer), 0);
  EXPECT_EQ(ReadLine(pair_.reader.Get()),
            "<14>1 2026-07-01T12:00:00+02:00 dev1 System - - - Test message\n");

  const SyslogSocketRecord bsd = RecordOf(Fields());
  ASSERT_EQ(TAVOSyslogSocketWrite(pair_.writer.Get(), &bsd), 0);
  EXPECT_EQ(ReadLine(pair_.reader.Get()), "<14>Dec 23 16:42:37 dev1 System: Test message\n");
  // F_GETFD fails with EBADF on a closed descriptor, so any other result shows that the call left
  // closing to its caller.
  EXPECT_NE(::fcntl(pair_.writer.Get(), F_GETFD), -1) << "the socket was closed";
}

TEST_F(SyslogSocketWriteTest, RefusedRecordSendsNothing) {
  const SyslogSocketRecord refused =
      RecordOf(With(Ietf(), [](Fields &f) { f.message = "two\nlines"; }));
  EXPECT_LT(TAVOSyslogSocketWrite(pair_.writer.Get(), &refused), 0);
  EXPECT_LT(TAVOSyslogSocketWrite(pair_.writer.Get(), nullptr), 0);
  // A null field has to be caught before the timestamp is read to find the zone offset, not only
  // when the line is formatted.
  const SyslogSocketRecord noTimestamp =
      RecordOf(With(Ietf(), [](Fields &f) { f.timestamp = nullptr; }));
  EXPECT_LT(TAVOSyslogSocketWrite(pair_.writer.Get(), &noTimestamp), 0);
  // What the reader gets next is the next good line, and only that.
  const SyslogSocketRecord good = RecordOf(Fields());
  ASSERT_EQ(TAVOSyslogSocketWrite(pair_.writer.Get(), &good), 0);
  // Ends the stream without closing the descriptor, so the loop below reads to end of file instead
  // of waiting for more.
  ASSERT_EQ(::shutdown(pair_.writer.Get(), SHUT_WR), 0);
  std::string all;
  char chunk[256];
  // Reads everything, not just one line, so that a stray byte sent by a refused call would appear
  // in the comparison.
  for (ssize_t got = 0; (got = ::read(pair_.reader.Get(), chunk, sizeof chunk)) > 0;) {
    all.append(chunk, static_cast<size_t>(got));
  }
  EXPECT_EQ(all, "<14>Dec 23 16:42:37 dev1 System: Test message\n");
}

TEST_F(SyslogSocketWriteTest, ClosedPeerIsNegativeWithoutSigpipe) {
  // With the only reader gone, sending fails with EPIPE and by default also raises SIGPIPE. SetUp
  // restored that default, so a signal let through would end the test program here.
  pair_.reader.Reset();
  const SyslogSocketRecord record = RecordOf(Fields());
  EXPECT_LT(TAVOSyslogSocketWrite(pair_.writer.Get(), &record), 0);
  // A second try on the same broken socket must fail in the same quiet way.
  EXPECT_LT(TAVOSyslogSocketWrite(pair_.writer.Get(), &record), 0);
}

TEST_F(SyslogSocketWriteTest, DescriptorThatIsNoSocketIsNegative) {
  int ends[2] = {-1, -1};
  // A pipe can be written to but is no socket, so a send on it fails with ENOTSOCK.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // Held open to the end of the test, so the failure cannot come from a pipe that has lost its
  // reader.
  const UniqueFd readEnd(ends[0]);
  const UniqueFd writeEnd(ends[1]);
  const SyslogSocketRecord record = RecordOf(Fields());
  EXPECT_LT(TAVOSyslogSocketWrite(writeEnd.Get(), &record), 0);
  EXPECT_LT(TAVOSyslogSocketWrite(-1, &record), 0);
}

// Does nothing, but has to exist: an ignored signal would not interrupt a blocked send, and the
// default action of SIGUSR1 would end the process.
void IgnoreSignal(int /*signal*/) {}

// A 200 KB message through a small socket buffer, read in small chunks by a
// thread, so the write is taken in many parts.
TEST_F(SyslogSocketWriteTest, LargeMessageArrivesWhole) {
  // The cases differ in how a send is cut short; the line has to arrive whole and in order in
  // each.
  struct Case {
    const char *name;
    bool nonBlocking;  // partial sends and EAGAIN
    bool interrupted;  // the reader signals the writer after every read
  };
  const Case cases[] = {
      {"blocking", false, false},
      {"non-blocking", true, false},
      {"interrupted by a signal", false, true},
  };
  // A handler without SA_RESTART, so a signal makes send return early.
  struct sigaction interrupt {};
  interrupt.sa_handler = IgnoreSignal;
  struct sigaction oldUsr1 {};
  // The old action is kept for the end of the test, as handlers are shared by the whole process.
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &oldUsr1), 0);

  std::string message(size_t{200} * 1024, 'x');
  // Marks every 1000th byte with the next letter, a at 0, b at 1000 and a again at 26000, so a
  // lost, repeated or misplaced part changes the text, where a run of x alone would hide it.
  for (size_t i = 0; i < message.size(); i += 1000) {
    message[i] = static_cast<char>('a' + (i / 1000) % 26);  // order shows in the result
  }
  const std::string expected = "<14>Dec 23 16:42:37 dev1 System: " + message + "\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    // Far smaller than the 204800-byte message, so the line cannot fit into the socket at once and
    // the writer has to go on after the reader makes room.
    const int small = 4096;
    ASSERT_EQ(::setsockopt(pair.writer.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    if (c.nonBlocking) {
      ASSERT_EQ(::fcntl(pair.writer.Get(), F_SETFL, O_NONBLOCK), 0);
    }
    // Taken before the reader starts, as inside the lambda pthread_self would name the reader
    // thread.
    const pthread_t writerThread = ::pthread_self();
    // Filled by the reader thread and looked at here only after join, so it needs no lock.
    std::string received;
    // Has to run beside the write: with nobody reading, a blocking write of this size would fill
    // the buffer and wait forever.
    std::thread reader([&] {
      // Small reads free the buffer a little at a time, which gives the writer many wake-ups and,
      // in the interrupted case, many signals.
      received = ReadLine(pair.reader.Get(), 1024, [&] {
        if (c.interrupted) {
          ::pthread_kill(writerThread, SIGUSR1);
        }
        std::this_thread::yield();
      });
    });
    const SyslogSocketRecord record =
        RecordOf(With(Fields(), [&](Fields &f) { f.message = message.c_str(); }));
    // EXPECT and not ASSERT, so that a failure still reaches the join; leaving the scope with the
    // thread joinable would end the program.
    EXPECT_EQ(TAVOSyslogSocketWrite(pair.writer.Get(), &record), 0);
    // The reader stops at end of file too, should the line be cut short.
    EXPECT_EQ(::shutdown(pair.writer.Get(), SHUT_WR), 0);
    // Also ends the signalling: after this no SIGUSR1 can be sent, so restoring the old action
    // below cannot expose the test to a late one.
    reader.join();
    EXPECT_EQ(received.size(), expected.size());
    // Compares inside EXPECT_TRUE, so a mismatch prints one short message and not two strings of
    // 200 KB.
    EXPECT_TRUE(received == expected) << "the line arrived changed";
  }
  ASSERT_EQ(::sigaction(SIGUSR1, &oldUsr1, nullptr), 0);
}

}  // namespace
