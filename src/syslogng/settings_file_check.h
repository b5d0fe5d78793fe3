// Whether the settings file reads exactly: the raw texts of its keys, read
// through the platform's key/value reader as SettingLoad reads them, checked
// against the texts that SettingSave writes.
//
// SettingLoad decodes leniently: "yes" in server_ssl reads as TLS off, "UDP"
// in server_trans as TCP, "514abc" in server_port as 514. A program that
// forwards or shows what it loaded would then act on settings nobody wrote.
// The client job's helper and the tool check the file here first and refuse
// (fail closed) a file that does not read exactly, naming the key.
#ifndef TAVO_SYSLOGNG_SETTINGS_FILE_CHECK_H
#define TAVO_SYSLOGNG_SETTINGS_FILE_CHECK_H

#include <string>

#include "syslogng/destination_settings.h"

namespace tavo::syslogng {

// Opens `path` as SettingLoad does (settings_file_open.h) and reads every key
// that SettingLoad reads. Nothing when each key that is present reads
// exactly (a missing key is left to SettingLoad, which names it):
//   server_port    decimal digits only, at most 2147483647 ("514", "0514")
//   server_trans   "tcp" or "udp"
//   server_ssl     "0" or "1"
//   server_format  "bsd" or "ietf", or absent (BSD)
// Otherwise the first problem, as one line without the path: why the file
// cannot be read (settings_file_open.h), or the first coded key, in the
// load's order, that does not read exactly:
//   "not a regular file (a FIFO)"
//   "server_ssl: \"yes\" cannot be read exactly: must be 0 or 1 (it would load
//    as 0, TLS off)"
// Values are quoted as EscapedText (escaped_text.h) makes them. When the file
// cannot be read, `*readError` (if given) is set to the errno value that fits
// (ENOENT for a file that does not exist), else to 0.
Refusal CheckSettingsFile(const std::string &path, int *readError = nullptr);

}  // namespace tavo::syslogng

#endif  // TAVO_SYSLOGNG_SETTINGS_FILE_CHECK_H
