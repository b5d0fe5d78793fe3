// The daemon's own messages, as syslog-ng 3.38 writes them into the file of
// InternalLogBlock, read line by line.
#include "syslogng/internal_log.h"

#include <gtest/gtest.h>

#include <string>

namespace tavo::syslogng {
namespace {

TEST(ClassifyInternalMessage, EveryEventOfTheDestination) {
  const std::string at = "2026-12-24T06:40:01+00:00 ";
  struct Case {
    std::string line;
    DestinationError expected;
    bool verified;
  };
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
    EXPECT_EQ(ClassifyInternalMessage(c.line), c.expected);
    EXPECT_EQ(ShowsVerifiedServer(c.line), c.verified);
  }
}

}  // namespace
}  // namespace tavo::syslogng
