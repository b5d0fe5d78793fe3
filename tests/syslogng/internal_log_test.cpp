// The classifier of the daemons' own messages, on lines that syslog-ng
// 3.38 wrote against servers on loopback (refused, unanswered, another CA,
// a certificate for other names, a server that requires a client
// certificate, a healthy one); and the statements that route those messages
// into the internal log files, which syslog-ng must accept.
#include "syslogng/internal_log.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/run_command.h"
#include "support/temp_dir.h"
#include "syslogng/config_text.h"

namespace tavo::syslogng {
namespace {

// Feeds messages of the syslog-ng daemon to the classifier, then checks the configuration block
// that collects such messages. The first table passes bare messages; the second passes whole log
// lines, which AccountMessage must strip before they are classified. The line form of the second
// table is the one that the block's template writes: time, level, message. The block's filter
// selects by the opening words of a message, so an event the classifier should see must also begin
// with one of the words listed there.
TEST(ClassifyInternalMessageTest, TheMessagesTheJobDaemonWrote) {
  const struct {
    const char *message;
    // The opening words alone do not decide: "Syslog connection failed" becomes kRefused,
    // kTimedOut or kOther depending on its error field, here with the Linux numbers 111, 110 and
    // 101. kNone means that the message reports no failure, not that a connection exists, since
    // the start-up message gives it too.
    DestinationError error;
    // Needed beside the error because kNone covers the established connection as well as messages
    // that say nothing about one.
    bool established;
  } cases[] = {
      {"Syslog connection established; fd='13', "
       "server='AF_INET(127.0.0.1:17601)', local='AF_INET(0.0.0.0:0)'",
       DestinationError::kNone, true},
      {"Syslog connection failed; fd='17', server='AF_INET(127.0.0.1:17999)', "
       "error='Connection refused (111)', time_reopen='1'",
       DestinationError::kRefused, false},
      {"Syslog connection failed; fd='13', server='AF_INET(127.0.0.1:17888)', "
       "error='Connection timed out (110)', time_reopen='1'",
       DestinationError::kTimedOut, false},
      {"Certificate validation failed; subject='CN=localhost', issuer='CN=Tavo "
       "Other Test CA', error='unable to get local issuer certificate', depth='0'",
       DestinationError::kUntrusted, false},
      {"Certificate subject does not match configured hostname; hostname='127.0.0.1', "
       "certificate='*.example.test'",
       DestinationError::kNameMismatch, false},
      {"SSL error while reading stream; tls_error='error:0A00045C:SSL routines::tlsv13 alert "
       "certificate required', location='/run/x/syslog-ng.conf:7:5'",
       DestinationError::kClientCertificateRequired, false},
      {"SSL error while writing stream; tls_error='error:0A000086:SSL "
       "routines::certificate verify failed', location='/run/x/syslog-ng.conf:7:5'",
       DestinationError::kUntrusted, false},
      {"I/O error occurred while writing; fd='13', error='Broken pipe (32)'",
       DestinationError::kBroken, false},
      {"Syslog connection broken; fd='13', server='AF_INET(127.0.0.1:17602)', "
       "time_reopen='60'",
       DestinationError::kBroken, false},
      {"EOF occurred while idle; fd='13'", DestinationError::kBroken, false},
      {"POLLERR occurred while idle; fd='13'", DestinationError::kBroken, false},
      {"Syslog connection failed; fd='13', server='AF_INET(127.0.0.1:1)', error='Network is "
       "unreachable (101)', time_reopen='60'",
       DestinationError::kOther, false},
      {"syslog-ng starting up; version='3.38.1'", DestinationError::kNone, false},
      {"Certificate subject matches configured hostname; hostname='127.0.0.1', "
       "certificate='127.0.0.1'",
       DestinationError::kNone, false},
      {"", DestinationError::kNone, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ClassifyInternalMessage(c.message), c.error);
    EXPECT_EQ(IsConnectionEstablished(c.message), c.established);
  }
  EXPECT_TRUE(IsStartUp("syslog-ng starting up; version='3.38.1'"));
  // The shutdown message shares the program name and version with the start-up one, so a match on
  // those alone would be wrong.
  EXPECT_FALSE(IsStartUp("syslog-ng shutting down; version='3.38.1'"));
}

// The lines as the connection test's daemon writes them, time stamp and level
// first: AccountMessage takes the message out of each.
TEST(ClassifyInternalMessageTest, EveryEventOfTheTestDaemonsAccount) {
  // Each row adds a level and a blank to this stamp, so the message begins after the second blank:
  // "1798094856 err EOF occurred while idle" gives "EOF occurred while idle".
  const std::string at = "1798094856 ";
  struct Case {
    std::string line;
    DestinationError expected;
    // True only for the message that the certificate's name matches. An established connection is
    // not enough, as it is reported for servers without TLS too.
    bool verified;
  };
  // The SSL errors are told apart by their reason: "certificate verify failed" is kUntrusted,
  // "certificate required" is kClientCertificateRequired, and a bare handshake failure is kOther.
  // Two rows place the words of another event inside a quoted field, where a search through the
  // whole message would find them and give a wrong answer.
  const Case cases[] = {
      {at + "notice Syslog connection established; fd='14', server='AF_INET(127.0.0.1:16515)', "
            "local='AF_INET(0.0.0.0:0)'",
       DestinationError::kNone, false},
      {at + "info Certificate subject matches configured hostname; hostname='127.0.0.1', "
            "certificate='127.0.0.1'\n",
       DestinationError::kNone, true},
      {at + "err Syslog connection failed; fd='14', server='AF_INET(127.0.0.1:16599)', "
            "error='Connection refused (111)', time_reopen='1'",
       DestinationError::kRefused, false},
      {at + "err Syslog connection failed; fd='14', server='AF_INET(127.0.0.1:1)', "
            "error='Connection timed out (110)', time_reopen='1'",
       DestinationError::kTimedOut, false},
      {at + "err Syslog connection failed; fd='14', server='AF_INET(127.0.0.1:1)', "
            "error='Network is unreachable (101)', time_reopen='1'",
       DestinationError::kOther, false},
      {at + "err Certificate validation failed; subject='CN=localhost', issuer='CN=Tavo Test "
            "CA', error='certificate has expired', depth='0'",
       DestinationError::kUntrusted, false},
      {at + "warning Certificate subject does not match configured hostname; "
            "hostname='127.0.0.2', certificate='localhost'",
       DestinationError::kNameMismatch, false},
      {at + "err SSL error while writing stream; tls_error='error:0A000086:SSL "
            "routines::certificate verify failed', location='/run/x.conf:5:85'",
       DestinationError::kUntrusted, false},
      {at + "err SSL error while reading stream; tls_error='error:0A00045C:SSL "
            "routines::tlsv13 alert certificate required', location='/run/x.conf:5:85'",
       DestinationError::kClientCertificateRequired, false},
      {at + "err SSL error while writing stream; tls_error='error:0A000410:SSL "
            "routines::sslv3 alert handshake failure', location='/run/x.conf:5:85'",
       DestinationError::kOther, false},
      {at + "err I/O error occurred while writing; fd='14', error='Broken pipe (32)'",
       DestinationError::kBroken, false},
      {at + "notice Syslog connection broken; fd='14', server='AF_INET(127.0.0.1:16514)', "
            "time_reopen='1'",
       DestinationError::kBroken, false},
      {at + "err EOF occurred while idle; fd='14'", DestinationError::kBroken, false},
      {at + "notice syslog-ng starting up; version='3.38.1'", DestinationError::kNone, false},
      // Names from the server's certificate decide nothing: only the event does.
      {at + "err Certificate validation failed; subject='CN=Certificate subject matches "
            "configured hostname; x', issuer='CN=x', error='self-signed certificate', depth='0'",
       DestinationError::kUntrusted, false},
      {at + "info Syslog connection accepted; fd='19', client='AF_UNIX(Syslog connection "
            "broken)', local='AF_UNIX(/run/in)'",
       DestinationError::kNone, false},
      {"", DestinationError::kNone, false},
      {"no-blanks", DestinationError::kNone, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // A string_view owns no text; c.line stays alive for the whole loop body, which a temporary
    // line would not. Lines too short to hold a stamp and a level, such as "" and "no-blanks",
    // must also come through here and count as no event.
    const std::string_view message = AccountMessage(c.line);
    EXPECT_EQ(ClassifyInternalMessage(message), c.expected);
    EXPECT_EQ(ShowsVerifiedServer(message), c.verified);
  }
}

TEST(DestinationErrorTextTest, EachErrorHasWordsOfItsOwn) {
  // The list is kept by hand and leaves out kNone, which has no words. A new error has to be added
  // here, or its text goes unchecked.
  const DestinationError errors[] = {DestinationError::kRefused,
                                     DestinationError::kTimedOut,
                                     DestinationError::kUntrusted,
                                     DestinationError::kNameMismatch,
                                     DestinationError::kClientCertificateRequired,
                                     DestinationError::kBroken,
                                     DestinationError::kOther};
  std::set<std::string> texts;
  for (const DestinationError error : errors) {
    const std::string text = DestinationErrorText(error);
    EXPECT_FALSE(text.empty());
    texts.insert(text);
  }
  // The set merges equal texts, so its size matches the seven errors only if no two of them share
  // their wording.
  EXPECT_EQ(texts.size(), std::size(errors));
  // EXPECT_STREQ tells a null pointer from an empty string, so kNone must give a real, empty text.
  EXPECT_STREQ(DestinationErrorText(DestinationError::kNone), "");
  EXPECT_STREQ(DestinationErrorText(DestinationError::kUntrusted), "certificate not trusted");
  EXPECT_STREQ(DestinationErrorText(DestinationError::kClientCertificateRequired),
               "client certificate required");
}

TEST(TurningInternalLogBlockTest, TheStatementsAndTheirRefusals) {
  std::string text;
  // The expected file name switches between two suffixes every ten seconds. For the time
  // 1798094856, division by 10 gives 179809485, whose remainder by 2 is 1, so the line goes to
  // internal.log.1; four seconds later it goes to internal.log.0. On return to a file, its last
  // line is more than 9 seconds old, so overwrite-if-older(9) starts it afresh and the two files
  // do not grow without end. time-reap(1) closes an idle file after a second, so that it is opened
  // again and its age checked.
  ASSERT_EQ(TurningInternalLogBlock("/run/job/internal.log", &text), std::nullopt);
  EXPECT_EQ(text,
            "source s_tavo_internal { internal(); };\n"
            "filter f_tavo_internal { message(\"^(Syslog connection|Certificate|SSL error|I/O "
            "error|EOF occurred|POLLERR occurred|POLLHUP occurred|syslog-ng starting up)\"); };\n"
            "destination d_tavo_internal {\n"
            "  file(\"/run/job/internal.log.$(% $(/ ${R_UNIXTIME} 10) 2)\" overwrite-if-older(9) "
            "time-reap(1)\n"
            "    template(\"${R_UNIXTIME} ${LEVEL} ${MSG}\\n\"));\n};\n"
            "log { source(s_tavo_internal); filter(f_tavo_internal); "
            "destination(d_tavo_internal); };\n");
  // The refused paths are an empty one, a relative one, one with a $ that syslog-ng would expand
  // as a macro, and one with a line break. They share one message, which does not repeat the path.
  for (const char *refused : {"", "internal.log", "/run/$HOST/internal.log", "/run/a\nb"}) {
    SCOPED_TRACE(refused);
    std::string untouched = "untouched";
    EXPECT_EQ(TurningInternalLogBlock(refused, &untouched),
              "the internal log path cannot be written");
    EXPECT_EQ(untouched, "untouched");
  }
}

// syslog-ng takes the statements, also for a path that needs quoting.
TEST(TurningInternalLogBlockTest, SyslogNgAcceptsThem) {
  testing::TempDir dir;
  std::string block;
  // The double quotes would end the configuration string early and the backticks would be read as
  // a variable reference, so this path passes only if both are escaped when the block is written.
  ASSERT_EQ(TurningInternalLogBlock(dir.File("odd \"dir\" `x`/internal.log"), &block),
            std::nullopt);
  const std::string config = dir.File("syslog-ng.conf");
  // The block holds statements only; syslog-ng expects the version line at the top of the file, so
  // the test puts it in front.
  testing::WriteFile(config, "@version: 3.38\n" + block);
  // With --syntax-only the daemon parses the file and exits, so nothing is logged and the odd
  // directory need not exist. Status 0 means the statements were accepted.
  EXPECT_EQ(testing::RunCommand({TAVO_SYSLOG_NG, "--syntax-only", "--cfgfile=" + config}), 0);
}

}  // namespace
}  // namespace tavo::syslogng
