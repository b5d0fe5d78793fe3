// The configuration texts, line for line.
#include "syslogng/config_text.h"

#include <utility>

#include "syslogng/config_string.h"
#include "syslogng/filter_names.h"
#include "syslogng/server_address.h"
#include "syslogng/settings_check.h"

namespace tavo::syslogng {
namespace {

constexpr char kOptions[] =
    "options { use-dns(no); dns-cache(no); chain-hostnames(no); stats-level(1); };\n";

// The memory that the job's disk buffer keeps of what it holds on disk, in
// bytes (syslog-ng's default is 163840000).
constexpr long long kJobBufferMemoryBytes = 1048576;

bool IsDestinationName(const std::string &name) {
  return !name.empty() && name.find_first_not_of(
                              "abcdefghijklmnopqrstuvwxyz"
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                              "0123456789_") == std::string::npos;
}

// The size text of the job's buffer in bytes, when it is decimal digits
// alone for a whole number of MiB from kJobBufferMinMib to kJobBufferMaxMib.
std::optional<long long> BufferBytes(const std::string &sizeMib) {
  if (sizeMib.empty() || sizeMib.size() > 9 ||
      sizeMib.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const long long mib = std::stoll(sizeMib);
  if (mib < kJobBufferMinMib || mib > kJobBufferMaxMib) {
    return std::nullopt;
  }
  return mib * 1024 * 1024;
}

// The destination block of DestinationBlock with `extra` (options, each line
// beginning with a line feed and indentation) after the driver's own options.
Refusal DestinationBlockWith(const std::string &name, const DestinationSettings &settings,
                             std::optional<int> timeReopen, const std::string &extra,
                             std::string *text) {
  if (!IsDestinationName(name)) {
    return "destination: bad destination name";
  }
  if (timeReopen && (*timeReopen < 0 || *timeReopen > 99999)) {
    return "destination: bad time-reopen";
  }
  if (Refusal refused = CheckSettings(settings)) {
    return refused;
  }
  const bool tls = settings.tls == "1";
  std::string caString;
  if (tls) {
    if (Refusal refused = ConfigString(settings.caFile, &caString)) {
      return refused;
    }
  }
  std::string block = "destination " + name + " {\n  ";
  block += settings.format == "ietf" ? "syslog" : "network";
  block += "(\"" + settings.server + "\" port(" + std::to_string(*PortNumber(settings.port)) +
           ") transport(\"" + (tls ? std::string("tls") : settings.transport) + "\")";
  if (settings.ipType == "6") {
    block += " ip-protocol(6)";
  }
  if (timeReopen) {
    block += " time-reopen(" + std::to_string(*timeReopen) + ")";
  }
  if (tls) {
    block += "\n    tls(ca-file(" + caString + ") peer-verify(required-trusted))";
  }
  block += extra + ");\n};\n";
  *text = std::move(block);
  return std::nullopt;
}

// The path of a file for the daemon's own messages, quoted for the
// configuration: absolute, and without a '$', which a file() path would
// expand.
Refusal QuotedLogPath(const std::string &logFile, std::string *quoted) {
  if (logFile.empty() || logFile.front() != '/' || logFile.find('$') != std::string::npos ||
      ConfigString(logFile, quoted)) {
    return "the internal log path cannot be written";
  }
  return std::nullopt;
}

// The statements that route the daemon's internal() messages, through
// `filter` (a filter f_tavo_internal, or nothing), into file(`fileOptions`),
// one line a message: "TIME LEVEL MESSAGE" (syslogng/internal_log.h).
std::string InternalLogStatements(const std::string &filter, const std::string &fileOptions) {
  const bool filtered = !filter.empty();
  return "source s_tavo_internal { internal(); };\n" + filter +
         "destination d_tavo_internal {\n  file(" + fileOptions +
         "\n    template(\"${R_UNIXTIME} ${LEVEL} ${MSG}\\n\"));\n};\n" +
         "log { source(s_tavo_internal); " + (filtered ? "filter(f_tavo_internal); " : "") +
         "destination(d_tavo_internal); };\n";
}

// The job's source of local messages. A journal entry keeps the line feeds a
// program logged in its message; the rewrite makes them spaces, as
// flags(no-multi-line) does for the socket (which the journal source
// refuses).
Refusal LocalSourceText(const LocalSource &source, std::string *text) {
  if (source.kind == LocalSource::Kind::kJournal) {
    *text = std::string("source s_tavo_local { systemd-journal(read-old-records(no)); };\n") +
            "rewrite " + kJobOneLineRewrite +
            R"( { subst("[\\r\\n\\x00]", " ", value("MESSAGE") flags(global)); };)" + "\n";
    return std::nullopt;
  }
  std::string socket;
  if (source.socket.empty() || ConfigString(source.socket, &socket)) {
    return "the log socket path cannot be written";
  }
  *text = "source s_tavo_local { unix-dgram(" + socket + " perm(0666) flags(no-multi-line)); };\n";
  return std::nullopt;
}

}  // namespace

Refusal DestinationBlock(const std::string &name, const DestinationSettings &settings,
                         std::optional<int> timeReopen, std::string *text) {
  return DestinationBlockWith(name, settings, timeReopen, "", text);
}

Refusal InternalLogBlock(const std::string &logFile, std::string *text) {
  std::string quoted;
  if (Refusal refused = QuotedLogPath(logFile, &quoted)) {
    return refused;
  }
  *text = InternalLogStatements("", quoted + " flush-lines(1) perm(0600)");
  return std::nullopt;
}

Refusal TestDaemonConfig(const DestinationSettings &settings, const std::string &inputSocket,
                         const std::string &internalLog, std::string *text) {
  std::string destination;
  if (Refusal refused =
          DestinationBlock(kTestDestination, settings, kTestTimeReopen, &destination)) {
    return refused;
  }
  std::string socket;
  if (ConfigString(inputSocket, &socket)) {
    return "the input socket path cannot be written";
  }
  std::string account;
  if (!internalLog.empty()) {
    if (Refusal refused = InternalLogBlock(internalLog, &account)) {
      return refused;
    }
  }
  const char *flags =
      settings.format == "ietf" ? "flags(syslog-protocol)" : "flags(expect-hostname)";
  *text = std::string("@version: 3.38\n") +
          "# Written by syslog_test.sh start; rewritten at each start.\n" + kOptions +
          "source s_tavo_test { unix-stream(" + socket + " " + flags +
          " keep-hostname(yes) perm(0600)); };\n" + destination +
          "log { source(s_tavo_test); destination(d_tavo_internet); };\n" + account;
  return std::nullopt;
}

std::string JobIpType(const std::string &server) {
  return ServerKindOf(server) == ServerKind::kIpv6 ? "6" : "4";
}

Refusal ClientJobConfig(const ClientJobSettings &settings, const LocalSource &source,
                        const JobBuffer &buffer, std::string *text) {
  const DestinationSettings destination{
      settings.server, settings.port,   settings.transport,        settings.tls,
      settings.caFile, settings.format, JobIpType(settings.server)};
  if (Refusal refused = CheckSettings(destination)) {
    return refused;
  }
  std::string facilityFilter;
  if (Refusal refused = FilterList(FilterKind::kFacility, settings.facilities, &facilityFilter)) {
    return refused;
  }
  std::string severityFilter;
  if (Refusal refused = FilterList(FilterKind::kSeverity, settings.severities, &severityFilter)) {
    return refused;
  }
  std::string sourceText;
  if (Refusal refused = LocalSourceText(source, &sourceText)) {
    return refused;
  }
  std::string bufferDir;
  if (ConfigString(buffer.dir, &bufferDir)) {
    return "the buffer directory path cannot be written";
  }
  const std::optional<long long> bufferBytes = BufferBytes(buffer.sizeMib);
  if (!bufferBytes) {
    return std::string(kJobBufferVariable) +
           ": the disk buffer size must be a whole number of MiB from " +
           std::to_string(kJobBufferMinMib) + " to " + std::to_string(kJobBufferMaxMib);
  }
  const std::string queue = std::string("\n    persist-name(\"") + kJobPersistName +
                            "\")\n    disk-buffer(reliable(yes) disk-buf-size(" +
                            std::to_string(*bufferBytes) + ") mem-buf-size(" +
                            std::to_string(kJobBufferMemoryBytes) + ")\n      dir(" + bufferDir +
                            "))";
  std::string block;
  if (Refusal refused =
          DestinationBlockWith(kJobDestination, destination, kJobTimeReopen, queue, &block)) {
    return refused;
  }
  const std::string expression = FilterExpression(facilityFilter, severityFilter);
  std::string config = std::string("@version: 3.38\n") +
                       "# Written by syslog_client.sh from the client settings; rewritten at "
                       "each start.\n" +
                       kOptions + sourceText + block;
  std::string path = "log { source(s_tavo_local); ";
  if (source.kind == LocalSource::Kind::kJournal) {
    path += std::string("rewrite(") + kJobOneLineRewrite + "); ";
  }
  if (!expression.empty()) {
    config += "filter f_tavo_select { " + expression + "; };\n";
    path += "filter(f_tavo_select); ";
  }
  config += path + "destination(d_tavo_server); };\n";
  *text = std::move(config);
  return std::nullopt;
}

Refusal TurningInternalLogBlock(const std::string &logFile, std::string *text) {
  std::string quoted;
  if (Refusal refused = QuotedLogPath(logFile, &quoted)) {
    return refused;
  }
  // The quoted path without its closing quote, so that the slot's template
  // follows inside the string.
  quoted.pop_back();
  *text = InternalLogStatements(
      "filter f_tavo_internal { message(\"^(Syslog connection|Certificate|SSL error|I/O "
      "error|EOF occurred|POLLERR occurred|POLLHUP occurred|syslog-ng starting up)\"); };\n",
      quoted + ".$(% $(/ ${R_UNIXTIME} 10) 2)\" overwrite-if-older(9) time-reap(1)");
  return std::nullopt;
}

}  // namespace tavo::syslogng
