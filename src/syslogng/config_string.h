// Outside text as a syslog-ng double-quoted string.
#ifndef TAVO_SYSLOGNG_CONFIG_STRING_H
#define TAVO_SYSLOGNG_CONFIG_STRING_H

#include <string>

#include "syslogng/destination_settings.h"

namespace tavo::syslogng {

// `text` in double quotes, with backslash and double quote escaped by a
// backslash and each backtick doubled, so that syslog-ng reads the bytes of
// `text` back and no `NAME` substitution starts in it:
//   /etc/ca.pem        -> "/etc/ca.pem"
//   my "ca" \x `HOME`  -> "my \"ca\" \\x ``HOME``"
// A control byte (0x00..0x1f, 0x7f) cannot be written: refused with
// "a control character cannot be written into the configuration", and
// `quoted` is left as it was.
Refusal ConfigString(const std::string &text, std::string *quoted);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_CONFIG_STRING_H
