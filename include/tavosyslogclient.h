// libtavosyslogclient: the settings of the device's remote-syslog client.
//
// One value record, TavoSyslogSetting, holds the client's settings; its members
// load and save them in a settings file and command the client service job.
// Three free functions convert between texts and string lists.
//
// Results are 0 for success and -1 for failure. Failures of SettingLoad are
// also reported through syslog(3) at LOG_ERR, under the calling program's log
// identity; SettingSave and ServiceEnable report through their result alone.
// Nothing here throws on its own account: a failed allocation reaches the
// caller as std::bad_alloc. All calls run on the caller's thread.
#ifndef TAVOSYSLOGCLIENT_H
#define TAVOSYSLOGCLIENT_H

#include <list>
#include <string>

#define TAVO_SYSLOG_API __attribute__((visibility("default")))

// The command of TavoSyslogSetting::ServiceEnable.
enum SYSLOG_SERVICE_ENABLE_CMD : int {
  SYSLOG_SERVICE_ENABLE = 0,   // start the client job
  SYSLOG_SERVICE_DISABLE = 1,  // stop the client job
  SYSLOG_SERVICE_RESTART = 2,  // stop the client job, then start it
};

// The remote-syslog client's settings as one plain record.
//
// Getters return copies of their field and setters store their argument
// unchanged: no accessor validates, converts or logs. A new record holds 0 in
// every integer field and empty texts and lists.
//
// Coded fields: transMode 0 = TCP, 1 = UDP; ssl 0 = off, 1 = on;
// format 0 = BSD, 1 = IETF; service 0 = not running, non-zero = running.
// Any other integer is stored as given.
class TAVO_SYSLOG_API TavoSyslogSetting {
 public:
  int ServiceGet();
  void ServiceSet(int value);
  std::string ServerGet();
  void ServerSet(std::string value);
  int PortGet();
  void PortSet(int value);
  int TransModeGet();
  void TransModeSet(int value);
  int SSLGet();
  void SSLSet(int value);
  int FormatGet();
  void FormatSet(int value);
  std::string CertPathGet();
  void CertPathSet(std::string value);

  // The filter lists, as lists and in their comma text form.
  //
  // FacilityStrSet splits its text at every comma, keeping empty fields and
  // white space, and replaces the whole list; FacilityStrGet joins the list with
  // commas, where empty entries at the front leave no trace. Examples:
  //   FacilityStrSet("a,,b,")  -> list (a, "", b, "")  -> FacilityStrGet() "a,,b,"
  //   FacilityStrSet(",a")     -> list ("", a)         -> FacilityStrGet() "a"
  //   FacilityStrSet("")       -> list ()              -> FacilityStrGet() ""
  //   FacilityFilterSet({"a,b"})                       -> FacilityStrGet() "a,b"
  // The severity accessors work alike; the two lists never affect each other.
  std::list<std::string> FacilityFilterGet();
  void FacilityFilterSet(std::list<std::string> value);
  std::string FacilityStrGet();
  void FacilityStrSet(std::string facilities);
  std::list<std::string> SeverityFilterGet();
  void SeverityFilterSet(std::list<std::string> value);
  std::string SeverityStrGet();
  void SeverityStrSet(std::string severities);

  // Loads the record from the settings file at `path`. Resets service, server,
  // port, transMode, ssl, format and certPath, stores the client job's running
  // state in service, then reads the keys in order. At the first missing
  // required key it logs "Key (<key>) not found in <path>" and returns -1,
  // keeping what it read so far; the filter lists change only when their key
  // is read. A missing server_format is no failure. Returns 0 when all keys
  // were read.
  // The file is opened safely first: no symbolic link is followed that sits in
  // a sticky world-writable directory and belongs to neither the caller nor
  // the directory's owner (as fs.protected_symlinks has it), only a regular
  // file of at most 1 MiB is read, and a FIFO or device never blocks. A file
  // that cannot be read (other than a missing one) is logged as "Settings file
  // <path> cannot be read: <reason>" before the line for server_addr.
  int SettingLoad(std::string path);

  // Saves every field but service into the settings file at `path`, keeping
  // the file's other keys and lines. Returns 0 on success; -1 when the file
  // could not be written (it is then left as it was) or a text holds a NUL
  // byte, which the file cannot hold. Changes no field.
  // The path is walked as SettingLoad walks it, and the file is written in the
  // directory that was walked: a link of another user in a sticky
  // world-writable directory, another user's file there, a file that is no
  // regular file or is over 1 MiB are refused, logged as "Settings file <path>
  // not saved: <reason>"; nothing else is logged. A link that may be followed
  // is written through (the link stays).
  int SettingSave(std::string path);

  // Starts, stops or restarts (stop, then start) the client service job.
  // Returns 0 on success, -1 when a step failed or the command is unknown; a
  // restart whose stop failed does not start. Changes no field, logs nothing.
  int ServiceEnable(SYSLOG_SERVICE_ENABLE_CMD cmd);

  // Tests the record's server, port, transport, TLS, CA path and format end
  // to end, without the client service and without the settings file: starts
  // a private syslog-ng test daemon through the test script, writes one test
  // message into it and asks the daemon whether its remote destination sent
  // the message on a session that held (with TLS: one the daemon verified
  // itself; a server that requires a client certificate fails), then stops
  // the daemon. Returns 0 when it was sent, -1 otherwise, with the reason
  // logged. Blocks for the whole test (at most 15 s); a second test, in this
  // process or another, waits for the first up to 4 s. Over UDP "sent" is all
  // that can be known. Changes no field.
  //
  // The test script takes the settings from the environment, so while it
  // starts the test changes this process's environment: it sets
  // SYSLOGNG_CLIENT_IP, SYSLOGNG_CLIENT_PORT, SYSLOGNG_CLIENT_TRANS_MODE,
  // SYSLOGNG_CLIENT_SSL, SYSLOGNG_CLIENT_CA_FILE_PATH, SYSLOGNG_CLIENT_FORMAT
  // and SYSLOGNG_CLIENT_IPTYPE and then removes them (a value of the caller's
  // own under those names is gone after the test). No other thread of the
  // caller may read or change the environment during a test: getenv,
  // setenv, putenv, unsetenv, or what calls them (time zone, locale and
  // resolver functions among them); a getenv racing the change can read a
  // freed entry and crash. The test lock only keeps tests from overlapping.
  int SendTestLogMsg();

 private:
  int service = 0;
  std::string server;
  int port = 0;
  int transMode = 0;
  int ssl = 0;
  int format = 0;
  std::string certPath;
  std::list<std::string> facilityFilter;
  std::list<std::string> severityFilter;
};

// Splits `text` at every byte that occurs in `delimiters`.
// A non-empty text with n delimiter bytes gives n + 1 entries; nothing is
// trimmed or merged. Examples, with the delimiters ",":
//   ""      -> ()
//   "a,,b," -> (a, "", b, "")
//   ","     -> ("", "")
//   " a "   -> (" a ")
// With ",;": "a;b,c" -> (a, b, c). With no delimiters: "abc" -> (abc).
TAVO_SYSLOG_API std::list<std::string> Tokenize(const std::string &text,
                                                const std::string &delimiters);

// Joins `list` with `separator`, which goes in front of an entry only once the
// text built so far is non-empty. Examples, with the separator ",":
//   ()              -> ""
//   (a, "", b)      -> "a,,b"
//   ("", "", a, b)  -> "a,b"
//   (a, "")         -> "a,"
// With "": (a, b) -> "ab".
TAVO_SYSLOG_API std::string List2String(std::list<std::string> list, std::string separator);

// The decimal digits of `number`: no sign, no leading zeros, no padding.
//   0 -> "0";  18446744073709551615 -> "18446744073709551615"
TAVO_SYSLOG_API std::string ullNumberToString(unsigned long long number);

#endif  // TAVOSYSLOGCLIENT_H
