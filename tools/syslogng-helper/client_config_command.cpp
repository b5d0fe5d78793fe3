// client-config --settings FILE (--log-socket PATH | --log-source journal)
//     --buffer-dir DIR --buffer-mib MIB [--internal-log PATH]
//
// The local messages come from a unix-dgram socket at PATH, or from the
// machine's journal (on a machine booted with systemd).
// Loads the client job's settings file with the library's own loader and
// prints the job's whole configuration, its disk buffer in DIR holding up to
// MIB MiB, or one reason and nothing on stdout.
// A file that does not read exactly (a value the loader would read leniently,
// such as "yes" for TLS) is refused before it is loaded: the job forwards
// nothing rather than forward in a way nobody chose. The library logs why a
// file did not load through the system log; that line is shown on stderr too,
// before our own. With --internal-log the configuration also writes
// syslog-ng's own messages about the destination into PATH.0 and PATH.1,
// which tavo-syslog status reads.
#include <syslog.h>

#include <cerrno>

#include "arguments.h"
#include "command_io.h"
#include "syslogng/config_text.h"
#include "syslogng/settings_file_check.h"
#include "tavosyslogclient.h"

namespace tavo::helper {
namespace {

// The settings as the job's configuration takes them: the loader's numbers
// spelled as the job's words.
syslogng::ClientJobSettings JobSettings(TavoSyslogSetting &record) {
  syslogng::ClientJobSettings settings;
  settings.server = record.ServerGet();
  settings.port = std::to_string(record.PortGet());
  settings.transport = record.TransModeGet() == 1 ? "udp" : "tcp";
  settings.tls = record.SSLGet() == 1 ? "1" : "0";
  settings.caFile = record.CertPathGet();
  settings.format = record.FormatGet() == 1 ? "ietf" : "bsd";
  settings.facilities = record.FacilityFilterGet();
  settings.severities = record.SeverityFilterGet();
  return settings;
}

// Closes the system log that Load opened, on every path.
class LogToStderrToo {
 public:
  LogToStderrToo() { openlog("pkg-Orvane-client", LOG_PERROR, LOG_DAEMON); }
  ~LogToStderrToo() { closelog(); }
  LogToStderrToo(const LogToStderrToo &) = delete;
  LogToStderrToo &operator=(const LogToStderrToo &) = delete;
};

bool Load(const std::string &file, TavoSyslogSetting *record) {
  const LogToStderrToo log;
  return record->SettingLoad(file) == 0;
}

// The internal log's statements after the job's configuration, when asked
// for.
int AddInternalLog(const std::optional<std::string> &path, CommandIo &io, std::string *text) {
  if (!path) {
    return kExitOk;
  }
  std::string block;
  if (const syslogng::Refusal refused = syslogng::TurningInternalLogBlock(*path, &block)) {
    return Failure(io, *refused);
  }
  *text += block;
  return kExitOk;
}

constexpr char kUsage[] =
    "--settings FILE, --log-socket PATH or --log-source journal, --buffer-dir DIR and "
    "--buffer-mib MIB are needed";

// The local source the options name: exactly one of --log-socket PATH and
// --log-source journal.
std::optional<syslogng::LocalSource> SourceOption(const Options &options) {
  const std::optional<std::string> socket = options.Get("log-socket");
  const std::optional<std::string> source = options.Get("log-source");
  if (socket && !source && !socket->empty()) {
    return syslogng::LocalSource::Socket(*socket);
  }
  if (source && !socket && *source == "journal") {
    return syslogng::LocalSource::Journal();
  }
  return std::nullopt;
}

}  // namespace

int ClientConfigCommand(const std::vector<std::string> &args, CommandIo &io) {
  Options options;
  std::string error;
  if (!options.Parse(
          args,
          {"settings", "log-socket", "log-source", "buffer-dir", "buffer-mib", "internal-log"},
          &error)) {
    return UsageError(io, "client-config", error);
  }
  const std::optional<std::string> file = options.Get("settings");
  const std::optional<syslogng::LocalSource> source = SourceOption(options);
  const std::optional<std::string> bufferDir = options.Get("buffer-dir");
  const std::optional<std::string> bufferMib = options.Get("buffer-mib");
  if (!file || file->empty() || !source || !bufferDir || bufferDir->empty() || !bufferMib) {
    return UsageError(io, "client-config", kUsage);
  }
  // A missing file is left to the loader, whose message names the first key.
  int readError = 0;
  if (const syslogng::Refusal refused = syslogng::CheckSettingsFile(*file, &readError);
      refused && readError != ENOENT) {
    return Failure(
        io, "settings: " + *file + (readError != 0 ? ": cannot be read: " : ": ") + *refused);
  }
  TavoSyslogSetting record;
  if (!Load(*file, &record)) {
    return Failure(io, "settings: cannot load " + *file);
  }
  std::string text;
  if (const syslogng::Refusal refused = syslogng::ClientJobConfig(
          JobSettings(record), *source, {*bufferDir, *bufferMib}, &text)) {
    return Failure(io, *refused);
  }
  if (const int status = AddInternalLog(options.Get("internal-log"), io, &text);
      status != kExitOk) {
    return status;
  }
  io.out << text << std::flush;
  if (!io.out) {
    return Failure(io, "tavo-syslogng: client-config: cannot write the configuration");
  }
  return kExitOk;
}

}  // namespace tavo::helper
