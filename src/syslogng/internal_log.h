// Reading the client job's own syslog-ng messages about its destination.
//
// The job routes syslog-ng's internal() messages about connections and TLS
// into files in its runtime directory (InternalLogBlock in config_text.h), one
// line a message: "UNIXTIME MESSAGE". syslog-ng 3.38 writes, e.g.:
//   Syslog connection established; fd='13', server='AF_INET(127.0.0.1:514)', ...
//   Syslog connection failed; ..., error='Connection refused (111)', time_reopen='60'
//   Syslog connection failed; ..., error='Connection timed out (110)', time_reopen='60'
//   Certificate validation failed; subject='CN=a', issuer='CN=b',
//       error='unable to get local issuer certificate', depth='0'
//   Certificate subject does not match configured hostname; hostname='127.0.0.1', ...
//   SSL error while writing stream; tls_error='...:certificate verify failed', ...
//   I/O error occurred while writing; fd='13', error='Broken pipe (32)'
//   Syslog connection broken; fd='13', server='AF_INET(127.0.0.1:514)', time_reopen='60'
// A server that requires a client certificate closes the connection after
// the TLS 1.3 handshake: the job then logs only "Syslog connection broken".
#ifndef TAVO_SYSLOGNG_INTERNAL_LOG_H
#define TAVO_SYSLOGNG_INTERNAL_LOG_H

#include <string_view>

namespace tavo::syslogng {

enum class DestinationError {
  kNone,
  kRefused,
  kTimedOut,
  kUntrusted,
  kNameMismatch,
  kClientCertificateRequired,
  kBroken,
  kOther
};

// The error that one of syslog-ng's messages reports about a destination, or
// kNone for a message that reports none (a connection established, anything
// else). The message may stand anywhere in `line`:
//   "... Syslog connection failed; ... error='Connection refused (111)' ..." -> kRefused
//   "... error='Connection timed out (110)' ..."                           -> kTimedOut
//   "Certificate validation failed; ..."                                   -> kUntrusted
//   "Certificate subject does not match configured hostname; ..."          -> kNameMismatch
//   "SSL error ...; tls_error='...:tlsv13 alert certificate required'"     ->
//   kClientCertificateRequired "Syslog connection broken; ...", "EOF occurred while idle; ...",
//   "I/O error occurred while writing; ...", "POLLERR occurred ..."        -> kBroken
//   any other "Syslog connection failed" or "SSL error"                    -> kOther
DestinationError ClassifyInternalMessage(std::string_view line);

// The error in plain words, e.g. "connection refused", "certificate not
// trusted"; "" for kNone.
const char *DestinationErrorText(DestinationError error);

// Whether `line` reports a connection of the destination established (over
// TLS before the handshake, which syslog-ng makes with the first message).
bool IsConnectionEstablished(std::string_view line);

// Whether `line` is syslog-ng's start-up message ("syslog-ng starting up").
bool IsStartUp(std::string_view line);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_INTERNAL_LOG_H
