// What counts as delivered: the counters' answer and the daemon's account of
// its session, and how the account is read from its file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "connection/connection_test.h"
#include "support/temp_dir.h"

namespace tavo::testing {
namespace {

using syslogng::DestinationError;

// Each row fixes whether the message was sent, the transport and one account, and names the
// verdict. Over TCP an error in the account outweighs a written message, so "written, then broken"
// fails. With TLS a written message also needs the verified server, and until both hold the
// verdict stays at waiting. Over UDP the account is ignored, so a refused error there still gives
// delivered.
TEST(DeliveryVerdict, TheAccountDecidesOverTcpOnly) {
  struct Case {
    const char *name;
    bool sent;
    bool tcp;
    bool tls;
    DestinationError error;
    bool verified;
    Delivery expected;
  };
  const Case cases[] = {
      {"tcp, written", true, true, false, DestinationError::kNone, false, Delivery::kDelivered},
      {"tcp, not yet written", false, true, false, DestinationError::kNone, false,
       Delivery::kWaiting},
      {"tcp, refused", false, true, false, DestinationError::kRefused, false, Delivery::kFailed},
      {"tcp, written, then broken", true, true, false, DestinationError::kBroken, false,
       Delivery::kFailed},
      {"tls, written and verified", true, true, true, DestinationError::kNone, true,
       Delivery::kDelivered},
      {"tls, written before the handshake", true, true, true, DestinationError::kNone, false,
       Delivery::kWaiting},
      {"tls, verified, not yet written", false, true, true, DestinationError::kNone, true,
       Delivery::kWaiting},
      {"tls, written, verified, then a client certificate wanted", true, true, true,
       DestinationError::kClientCertificateRequired, true, Delivery::kFailed},
      {"tls, untrusted", true, true, true, DestinationError::kUntrusted, false, Delivery::kFailed},
      {"tls, name mismatch", true, true, true, DestinationError::kNameMismatch, false,
       Delivery::kFailed},
      {"udp, written, an error in the account", true, false, false, DestinationError::kRefused,
       false, Delivery::kDelivered},
      {"udp, not written", false, false, false, DestinationError::kNone, false, Delivery::kWaiting},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SessionAccount account;
    // The account counts as read in every row, so rows differ only in the error, the verification
    // and the three flags.
    account.read = true;
    account.error = c.error;
    account.serverVerified = c.verified;
    EXPECT_EQ(DeliveryVerdict(c.sent, c.tcp, c.tls, account), c.expected);
  }
}

// The closing line feed matters here, because a line counts only once its line feed is there.
const std::string kVerified =
    "2026-12-24T06:40:01+00:00 info Certificate subject matches configured hostname; "
    "hostname='127.0.0.1', certificate='127.0.0.1'\n";
const std::string kBroken =
    "2026-12-24T06:40:01+00:00 notice Syslog connection broken; fd='14', "
    "server='AF_INET(127.0.0.1:6514)', time_reopen='1'\n";
const std::string kRefused =
    "2026-12-24T06:40:01+00:00 err Syslog connection failed; fd='14', "
    "server='AF_INET(127.0.0.1:6514)', error='Connection refused (111)', time_reopen='1'\n";

// Each text is written to a file and read back. The error and the verification are independent
// results: a session that was verified and then broke reports both.
TEST(ReadSessionAccount, TheFirstErrorAndWhetherTheServerWasVerified) {
  struct Case {
    const char *name;
    std::string text;
    DestinationError error;
    bool verified;
  };
  // In the last row the refused line lacks only its final character, the line feed. The reader
  // must skip it, so the error stays kNone while the complete verified line before it still
  // counts.
  const Case cases[] = {
      {"empty", "", DestinationError::kNone, false},
      {"verified", kVerified, DestinationError::kNone, true},
      {"verified, then broken", kVerified + kBroken, DestinationError::kBroken, true},
      {"the first error counts", kRefused + kBroken, DestinationError::kRefused, false},
      {"a last line without its line feed is not read yet",
       kVerified + kRefused.substr(0, kRefused.size() - 1), DestinationError::kNone, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("internal.log"), c.text);
    const SessionAccount account = ReadSessionAccount(dir.File("internal.log"));
    EXPECT_TRUE(account.read);
    EXPECT_EQ(account.error, c.error);
    EXPECT_EQ(account.serverVerified, c.verified);
  }
}

// Every refused path must leave both read and serverVerified false, so that a caller who looks at
// only one of them isn't misled.
TEST(ReadSessionAccount, OnlyARegularFileOfOursIsRead) {
  TempDir dir;
  const std::string good = dir.File("good.log");
  WriteFile(good, kVerified);
  const std::string link = dir.File("link.log");
  // The link leads to a file whose content would verify the server, so only a refusal to follow
  // links can make this case pass.
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  const std::string fifo = dir.File("fifo.log");
  // Nobody opens this pipe for writing. A plain blocking open for reading would wait forever, so
  // the case also shows that the reader doesn't hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = dir.File("directory.log");
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  const std::string foreign = dir.File("foreign.log");
  WriteFile(foreign, kVerified);
  // Only root can give a file away; as another user the file is the caller's.
  const bool foreignOwned = ::geteuid() == 0 && ::chown(foreign.c_str(), 65534, 65534) == 0;

  EXPECT_TRUE(ReadSessionAccount(good).read);
  // The last two entries are a path where no file exists and the empty path.
  for (const std::string &path : {link, fifo, directory, dir.File("missing.log"), std::string()}) {
    SCOPED_TRACE(path);
    const SessionAccount account = ReadSessionAccount(path);
    EXPECT_FALSE(account.read);
    EXPECT_FALSE(account.serverVerified);
  }
  // Without root the chown isn't tried and this check is left out, while the rest of the test
  // still holds.
  if (foreignOwned) {
    EXPECT_FALSE(ReadSessionAccount(foreign).read) << "a file of another user was trusted";
  }
}

}  // namespace
}  // namespace tavo::testing
