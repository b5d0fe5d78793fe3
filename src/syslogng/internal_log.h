// Reading a syslog-ng daemon's own account of its destination: the messages
// of its internal() source, which a configuration routes into a file with
// InternalLogBlock or TurningInternalLogBlock (config_text.h), one message a
// line, "UNIXTIME LEVEL MESSAGE":
//   1798094856 notice Syslog connection established; fd='14', ...
//   1798094856 info Certificate subject matches configured hostname; ...
//   1798094856 err Syslog connection failed; fd='14', ..., error='Connection refused (111)', ...
// A message is its event (the text before the first ';') and its key='value'
// pairs. Only the event and a few values that the daemon itself writes (the
// system's error text, the TLS library's error text) decide what a message
// means: names in the server's certificate, which appear in some values,
// decide nothing.
//
// The levels of the events read here (syslog-ng 3.38):
//   notice  Syslog connection established / broken, syslog-ng starting up
//   err     Syslog connection failed, Certificate validation failed,
//           SSL error while writing stream / reading stream,
//           I/O error occurred while writing, EOF occurred while idle,
//           POLLERR occurred while idle
//   warning Certificate subject does not match configured hostname
//   info    Certificate subject matches configured hostname (only with the
//           daemon's -v, --verbose)
// A server that requires a client certificate closes the connection after
// the TLS 1.3 handshake; the daemon then logs a broken connection, and only
// sometimes the TLS library's "tlsv13 alert certificate required".
#ifndef TAVO_SYSLOGNG_INTERNAL_LOG_H
#define TAVO_SYSLOGNG_INTERNAL_LOG_H

#include <string_view>

namespace tavo::syslogng {

// What one message says went wrong between the daemon and its server.
enum class DestinationError {
  kNone,                       // nothing wrong (or not a message about the server)
  kRefused,                    // the connection was refused
  kTimedOut,                   // the connection timed out
  kUntrusted,                  // the server's certificate failed verification
  kNameMismatch,               // the certificate is not for the server's name
  kClientCertificateRequired,  // the server wants a client certificate
  kBroken,                     // the connection broke or the server closed it
  kOther                       // any other failure of the connection or TLS
};

// The message of one line of such a file (its line feed optional): what
// follows the time stamp and the level; empty for a line without them.
std::string_view AccountMessage(std::string_view line);

// The error that `message` reports; kNone for every other message.
//   "Syslog connection failed; fd='14', server='AF_INET(127.0.0.1:1)',
//    error='Connection refused (111)', time_reopen='1'"        -> kRefused
//   "SSL error while reading stream; tls_error='error:0A00045C:SSL
//    routines::tlsv13 alert certificate required', ..."        -> kClientCertificateRequired
//   "Certificate validation failed; subject='CN=x', ..."        -> kUntrusted
//   "Syslog connection broken; fd='14', ..."                    -> kBroken
//   "Syslog connection established; ..."                        -> kNone
DestinationError ClassifyInternalMessage(std::string_view message);

// The error in plain words, e.g. "connection refused", "certificate not
// trusted"; "" for kNone.
const char *DestinationErrorText(DestinationError error);

// True when `message` says that the daemon verified its server's
// certificate: the chain against its CA file and the name against the
// server's (the event "Certificate subject matches configured hostname",
// which the daemon logs only for a chain that verified so far, at level
// info).
bool ShowsVerifiedServer(std::string_view message);

// Whether `message` reports a connection of the destination established
// (over TLS before the handshake, which syslog-ng makes with the first
// message).
bool IsConnectionEstablished(std::string_view message);

// Whether `message` is syslog-ng's start-up message ("syslog-ng starting up").
bool IsStartUp(std::string_view message);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_INTERNAL_LOG_H
