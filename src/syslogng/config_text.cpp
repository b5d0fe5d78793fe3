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

bool IsDestinationName(const std::string &name) {
  return !name.empty() && name.find_first_not_of(
                              "abcdefghijklmnopqrstuvwxyz"
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                              "0123456789_") == std::string::npos;
}

}  // namespace

Refusal DestinationBlock(const std::string &name, const DestinationSettings &settings,
                         std::optional<int> timeReopen, std::string *text) {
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
  block += ");\n};\n";
  *text = std::move(block);
  return std::nullopt;
}

Refusal InternalLogBlock(const std::string &logFile, std::string *text) {
  std::string file;
  if (logFile.empty() || logFile.front() != '/' || ConfigString(logFile, &file)) {
    return "the internal log path cannot be written";
  }
  *text =
      "source s_tavo_internal { internal(); };\n"
      "destination d_tavo_internal {\n  file(" +
      file +
      " template(\"${ISODATE} ${LEVEL} ${MSG}\\n\") flush-lines(1) perm(0600));\n};\n"
      "log { source(s_tavo_internal); destination(d_tavo_internal); };\n";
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

Refusal ClientJobConfig(const ClientJobSettings &settings, const std::string &logSocket,
                        std::string *text) {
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
  std::string block;
  if (Refusal refused = DestinationBlock(kJobDestination, destination, std::nullopt, &block)) {
    return refused;
  }
  std::string socket;
  if (ConfigString(logSocket, &socket)) {
    return "the log socket path cannot be written";
  }
  const std::string expression = FilterExpression(facilityFilter, severityFilter);
  std::string config = std::string("@version: 3.38\n") +
                       "# Written by syslog_client.sh from the client settings; rewritten at "
                       "each start.\n" +
                       kOptions + "source s_tavo_local { unix-dgram(" + socket +
                       " perm(0666)); };\n" + block;
  if (expression.empty()) {
    config += "log { source(s_tavo_local); destination(d_tavo_server); };\n";
  } else {
    config += "filter f_tavo_select { " + expression + "; };\n";
    config += "log { source(s_tavo_local); filter(f_tavo_select); destination(d_tavo_server); };\n";
  }
  *text = std::move(config);
  return std::nullopt;
}

}  // namespace tavo::syslogng
