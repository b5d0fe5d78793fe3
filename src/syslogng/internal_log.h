// Reading a syslog-ng daemon's own account of its destination: the messages
// of its internal() source, which a configuration routes into a file with
// InternalLogBlock (config_text.h), one message a line:
//   2026-12-24T06:40:01+00:00 notice Syslog connection established; fd='14', ...
//   2026-12-24T06:40:01+00:00 info Certificate subject matches configured hostname; ...
//   2026-12-24T06:40:01+00:00 err Syslog connection failed; fd='14', ..., error='Connection refused
//   (111)', ...
// A line is the time stamp, the level and the message; a message is its event
// (the text before the first ';') and its key='value' pairs. Only the event
// and a few values that the daemon itself writes (the system's error text, the
// TLS library's error text) decide what a line means: names in the server's
// certificate, which appear in some values, decide nothing.
//
// The levels of the events read here (syslog-ng 3.38):
//   notice  Syslog connection established / broken
//   err     Syslog connection failed, Certificate validation failed,
//           SSL error while writing stream / reading stream,
//           I/O error occurred while writing, EOF occurred while idle
//   warning Certificate subject does not match configured hostname
//   info    Certificate subject matches configured hostname (only with the
//           daemon's -v, --verbose)
#ifndef TAVO_SYSLOGNG_INTERNAL_LOG_H
#define TAVO_SYSLOGNG_INTERNAL_LOG_H

#include <string_view>

namespace tavo::syslogng {

// What one line says went wrong between the daemon and its server.
enum class DestinationError {
  kNone,                       // nothing wrong (or not a line about the server)
  kRefused,                    // the connection was refused
  kTimedOut,                   // the connection timed out
  kUntrusted,                  // the server's certificate failed verification
  kNameMismatch,               // the certificate is not for the server's name
  kClientCertificateRequired,  // the server wants a client certificate
  kBroken,                     // the connection broke or the server closed it
  kOther                       // any other failure of the connection or TLS
};

// The error that `line` (one line of the file, its line feed optional)
// reports; kNone for every other line.
//   "... err Syslog connection failed; fd='14', server='AF_INET(127.0.0.1:1)',
//    error='Connection refused (111)', time_reopen='1'"        -> kRefused
//   "... err SSL error while reading stream; tls_error='error:0A00045C:SSL
//    routines::tlsv13 alert certificate required', ..."        -> kClientCertificateRequired
//   "... err Certificate validation failed; subject='CN=x', ..." -> kUntrusted
//   "... notice Syslog connection broken; fd='14', ..."         -> kBroken
//   "... notice Syslog connection established; ..."             -> kNone
DestinationError ClassifyInternalMessage(std::string_view line);

// A short text for `error`, e.g. "the server refused the connection".
const char *DestinationErrorText(DestinationError error);

// True when `line` says that the daemon verified its server's certificate:
// the chain against its CA file and the name against the server's (the
// event "Certificate subject matches configured hostname", which the daemon
// logs only for a chain that verified so far, at level info).
bool ShowsVerifiedServer(std::string_view line);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_INTERNAL_LOG_H
