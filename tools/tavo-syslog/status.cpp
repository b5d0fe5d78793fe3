// status: the job's state from the service manager (through the library's
// SettingLoad), or from the job's daemon where the service manager cannot be
// asked; the daemon's counters from its control socket, believed only from
// the process that the job's pid file names; the destination's connection
// from that daemon's own messages; for TLS the check handshakes of
// tls_probe.h, because the daemon makes its handshake only with the first
// message and logs no reason for a server that wants a client certificate.
#include "status.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>

#include "job_files.h"
#include "syslogng/config_text.h"
#include "syslogng/control_client.h"
#include "syslogng/stats.h"
#include "tavosyslogclient.h"
#include "tls_probe.h"
#include "tool/tool_paths.h"

namespace tavo::tool {
namespace {

using Clock = std::chrono::steady_clock;
using syslogng::DestinationError;

// Seconds a connection attempt may go unanswered before status calls it
// timed out: on a working network a server answers a connection attempt
// within a fraction of a second, while the kernel gives up only after
// minutes.
constexpr long long kGraceSeconds = 2;
// The bound of one reading of the counters, and of the check handshake.
constexpr std::chrono::milliseconds kStatsBound{2000};
constexpr std::chrono::milliseconds kProbeBound{2500};
// How much earlier than its pid file a daemon's first message may be timed:
// the daemon writes both as it starts, and its messages have whole seconds.
constexpr long long kStartSlackSeconds = 2;

long long NowSeconds() { return static_cast<long long>(std::time(nullptr)); }

// How telling an error is: a specific reason beats the generic failure and
// the broken connection that accompany it.
int Rank(DestinationError error) {
  switch (error) {
    case DestinationError::kNone:
      return 0;
    case DestinationError::kBroken:
      return 1;
    case DestinationError::kOther:
      return 2;
    default:
      return 3;
  }
}

bool Has(std::string_view line, std::string_view text) {
  return line.find(text) != std::string_view::npos;
}

// time_reopen='N' of a failed or broken connection; 60 (syslog-ng's) when
// missing.
long long TimeReopen(std::string_view message) {
  constexpr std::string_view kKey = "time_reopen='";
  const std::size_t at = message.find(kKey);
  long long value = 60;
  if (at != std::string_view::npos) {
    const char *begin = message.data() + at + kKey.size();
    std::from_chars(begin, message.data() + message.size(), value);
  }
  return value;
}

struct Entry {
  long long time;
  std::string_view message;
};

}  // namespace

std::optional<long long> LineTime(std::string_view line) {
  long long time = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), time);
  if (error != std::errc() || end == line.data() + line.size() || *end != ' ') {
    return std::nullopt;
  }
  return time;
}

std::vector<std::string> LinesSince(const std::vector<std::string> &lines, long long started) {
  std::vector<std::string> out;
  for (const std::string &line : lines) {
    const std::optional<long long> time = LineTime(line);
    if (time && *time >= started - kStartSlackSeconds) {
      out.push_back(line);
    }
  }
  return out;
}

JobLine DecideJob(int service, bool daemonAnswers, const std::optional<std::string> &refusal) {
  if (service == 1) {
    return {"running", true};
  }
  const bool asked = service == 0;
  if (!asked && daemonAnswers) {
    return {
        "running (the service manager could not be asked; the job's daemon answers on its "
        "control socket)",
        true};
  }
  std::string why =
      asked ? "" : "the service manager could not be asked, and no daemon of the job answers";
  if (refusal) {
    why += std::string(why.empty() ? "" : "; ") + "its last start refused the settings" +
           (refusal->empty() ? "" : ": " + *refusal);
  }
  return {why.empty() ? "not running" : "not running (" + why + ")", false};
}

LinkState ReadLinkState(const std::vector<std::string> &lines, long long now, long long grace) {
  std::vector<Entry> entries;
  for (const std::string &line : lines) {
    if (const std::optional<long long> time = LineTime(line)) {
      entries.push_back({*time, syslogng::AccountMessage(line)});
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry &a, const Entry &b) { return a.time < b.time; });
  std::size_t first = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (syslogng::IsStartUp(entries[i].message)) {
      first = i;
    }
  }
  LinkState state;
  if (entries.empty()) {
    return state;
  }
  state.phase = LinkState::Phase::kConnecting;
  state.since = entries[first].time;
  long long retryAt = state.since;
  DestinationError attempt = DestinationError::kNone;
  std::string_view attemptMessage;
  long long attemptTime = 0;
  for (std::size_t i = first; i < entries.size(); ++i) {
    const Entry &entry = entries[i];
    if (syslogng::IsConnectionEstablished(entry.message)) {
      state.phase = LinkState::Phase::kConnected;
      state.since = entry.time;
      attempt = DestinationError::kNone;
      continue;
    }
    const DestinationError error = syslogng::ClassifyInternalMessage(entry.message);
    if (error == DestinationError::kNone) {
      continue;
    }
    if (Rank(error) > Rank(attempt)) {
      attempt = error;
      attemptMessage = entry.message;
      attemptTime = entry.time;
    }
    // A certificate that failed ends the connection; the failed or broken
    // connection's own message ends the attempt.
    if (Rank(error) == 3 || Has(entry.message, "Syslog connection failed") ||
        Has(entry.message, "Syslog connection broken")) {
      state.phase = LinkState::Phase::kFailed;
      state.since = entry.time;
      state.lastError = attempt;
      state.lastErrorMessage = std::string(attemptMessage);
      state.lastErrorTime = attemptTime;
      retryAt = entry.time + TimeReopen(entry.message);
    }
    if (Has(entry.message, "Syslog connection failed") ||
        Has(entry.message, "Syslog connection broken")) {
      attempt = DestinationError::kNone;
    }
  }
  if (state.phase == LinkState::Phase::kConnecting && now > state.since + grace) {
    state.noAnswer = true;
  }
  if (state.phase == LinkState::Phase::kFailed && now > retryAt + grace) {
    // A retry that got no answer so far.
    state.phase = LinkState::Phase::kConnecting;
    state.noAnswer = true;
  }
  return state;
}

namespace {

// The most lines read of one internal log file: far more than the daemon
// writes in the 10 seconds that a file holds.
constexpr std::size_t kMaxInternalLines = 10000;

// The lines of both files; a file that is there but cannot be read is named
// in `error` (status run by a user who may not read the job's runtime
// directory).
std::vector<std::string> ReadInternalLog(std::string *error = nullptr) {
  std::vector<std::string> lines;
  for (const char *slot : {".0", ".1"}) {
    const std::string path = std::string(kClientInternalLog) + slot;
    if (error != nullptr && ::access(path.c_str(), R_OK) != 0 && errno != ENOENT) {
      *error = path + ": " + std::strerror(errno);
    }
    std::ifstream in(path);
    std::string line;
    for (std::size_t count = 0; count < kMaxInternalLines && std::getline(in, line); ++count) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

// The lines of the internal log files that the job's daemon wrote; none when
// no daemon of the job is known, since then whoever wrote them is not.
std::vector<std::string> DaemonLines(const JobDaemon &daemon, std::string *unreadable = nullptr) {
  if (!daemon.Known()) {
    return {};
  }
  return LinesSince(ReadInternalLog(unreadable), daemon.started);
}

// The daemon's counters through its control socket, within `bound`, from the
// job's daemon only: the process of its pid file, run by the owner of its
// runtime directory.
struct StatsReading {
  std::optional<std::string> text;
  std::string error;
};

std::string PeerText(pid_t pid, uid_t uid) {
  return "pid " + std::to_string(pid) + " of uid " + std::to_string(uid);
}

std::string StatsError(const std::string &path, syslogng::ControlResult result,
                       const JobDaemon &daemon, const syslogng::ControlPeer &peer) {
  std::string none = "no daemon of the job answers on its control socket " + path;
  switch (result) {
    case syslogng::ControlResult::kNoSocket:
      return none;
    case syslogng::ControlResult::kPeerRefused:
      return none + " (the process there is " + PeerText(peer.pid, peer.uid) +
             "; the job's daemon is " + PeerText(daemon.pid, daemon.uid) + ")";
    default:
      return "the daemon's control socket " + path + ": " + syslogng::ControlResultText(result);
  }
}

StatsReading QueryStats(const std::string &path, std::chrono::milliseconds bound,
                        const JobDaemon &daemon) {
  StatsReading out;
  if (!daemon.Known()) {
    out.error = daemon.problem;
    return out;
  }
  std::string text;
  syslogng::ControlPeer seen{};
  const syslogng::ControlResult result = syslogng::ControlQuery(
      path, syslogng::kStatsCommand, bound,
      [&daemon, &seen](const syslogng::ControlPeer &peer) {
        seen = peer;
        return peer.pid == daemon.pid && peer.uid == daemon.uid;
      },
      [&text](std::string_view line) {
        text.append(line);
        text.push_back('\n');
      });
  if (result == syslogng::ControlResult::kAnswered) {
    out.text = std::move(text);
  } else {
    out.error = StatsError(path, result, daemon, seen);
  }
  return out;
}

// The destination the counters name ("tls,127.0.0.1:6514"), from the first
// driver line of the job's destination.
std::string DestinationInstance(std::string_view stats) {
  const std::string id = std::string(";") + syslogng::kJobDestination + "#";
  std::size_t at = 0;
  while (at < stats.size()) {
    std::size_t end = stats.find('\n', at);
    if (end == std::string_view::npos) {
      end = stats.size();
    }
    const std::string_view line = stats.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, 4) != "dst." || !Has(line, id)) {
      continue;
    }
    const std::size_t second = line.find(';', line.find(';') + 1);
    const std::size_t third = line.find(';', second + 1);
    if (second != std::string_view::npos && third != std::string_view::npos) {
      return std::string(line.substr(second + 1, third - second - 1));
    }
  }
  return "";
}

std::string TimeText(long long unixTime) {
  const auto time = static_cast<std::time_t>(unixTime);
  std::tm local{};
  char text[32] = "?";
  if (localtime_r(&time, &local) != nullptr) {
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  }
  return text;
}

// The settings the job runs with: its settings file, as the job read it at
// its start. The load also asks the service manager whether the job runs.
struct JobSettings {
  int service = -1;  // 1 running, 0 not, negative unknown
  bool loaded = false;
  std::string server;
  int port = 0;
  bool tls = false;
  bool udp = false;
  std::string caFile;
};

JobSettings LoadJobSettings() {
  TavoSyslogSetting record;
  JobSettings out;
  out.loaded = record.SettingLoad(kClientSettingsPath) == 0;
  out.service = record.ServiceGet();
  out.server = record.ServerGet();
  out.port = record.PortGet();
  out.tls = record.SSLGet() == 1;
  out.udp = record.TransModeGet() == 1;
  out.caFile = record.CertPathGet();
  return out;
}

// What status and the report after a start decide on.
struct Verdict {
  bool delivering = false;
  bool definite = false;   // a failure that waiting longer will not change soon
  std::string connection;  // "yes", "no (...)"
  std::string tls;         // for TLS: what the check handshakes found
  DestinationError error = DestinationError::kNone;
  std::string reason;  // the error in plain words, with what was seen
};

std::string ErrorWords(DestinationError error, const std::string &detail) {
  std::string text = syslogng::DestinationErrorText(error);
  if (!detail.empty()) {
    text += " (" + detail + ")";
  }
  return text;
}

// The quoted value of `key='...'` in a message, or "".
std::string Field(std::string_view message, std::string_view key) {
  const std::string open = std::string(key) + "='";
  const std::size_t at = message.find(open);
  if (at == std::string_view::npos) {
    return "";
  }
  const std::size_t begin = at + open.size();
  const std::size_t end = message.find('\'', begin);
  return std::string(message.substr(begin, end == std::string_view::npos ? end : end - begin));
}

std::string MessageDetail(std::string_view message) {
  if (std::string value = Field(message, "error"); !value.empty()) {
    return value;
  }
  if (std::string value = Field(message, "certificate"); !value.empty()) {
    return "the certificate is for '" + value + "'";
  }
  if (std::string value = Field(message, "tls_error"); !value.empty()) {
    return value;
  }
  return std::string(message.substr(0, message.find(';')));
}

// Over UDP there is no connection to wait for: syslog-ng logs only a
// failure (an unreachable network), and nothing says whether a message
// arrived.
Verdict DecideUdp(const LinkState &link) {
  Verdict out;
  if (link.phase == LinkState::Phase::kFailed) {
    out.connection = "no (since " + TimeText(link.since) + "; the daemon retries)";
    out.error = link.lastError;
    out.reason = ErrorWords(link.lastError, MessageDetail(link.lastErrorMessage)) + " at " +
                 TimeText(link.lastErrorTime);
    out.definite = true;
    return out;
  }
  out.connection = "no connection over UDP (messages are sent; their delivery cannot be verified)";
  out.delivering = link.phase != LinkState::Phase::kNoMessages;
  return out;
}

Verdict Decide(const LinkState &link, const JobSettings &settings, bool udp,
               Clock::time_point deadline) {
  if (udp) {
    return DecideUdp(link);
  }
  Verdict out;
  switch (link.phase) {
    case LinkState::Phase::kNoMessages:
      out.connection = "unknown (the daemon has written no messages about it yet)";
      break;
    case LinkState::Phase::kConnecting:
      out.connection = link.noAnswer ? "no (connecting since " + TimeText(link.since) +
                                           "; no answer from the server)"
                                     : "no (connecting since " + TimeText(link.since) + ")";
      if (link.noAnswer) {
        out.error = DestinationError::kTimedOut;
        out.reason = ErrorWords(
            out.error, "no answer to the connection attempt for " +
                           std::to_string(std::max(NowSeconds() - link.since, kGraceSeconds)) +
                           " s");
        out.definite = true;
      }
      break;
    case LinkState::Phase::kConnected:
      out.connection = "yes (since " + TimeText(link.since) + ")";
      out.delivering = true;
      break;
    case LinkState::Phase::kFailed:
      out.connection = "no (since " + TimeText(link.since) + "; the daemon retries)";
      out.error = link.lastError;
      out.reason = ErrorWords(link.lastError, MessageDetail(link.lastErrorMessage)) + " at " +
                   TimeText(link.lastErrorTime);
      out.definite = link.lastError != DestinationError::kBroken;
      break;
  }
  // Over TLS a connection proves nothing before the handshake, and a broken
  // one needs its reason: the check handshakes tell.
  const bool tlsQuestion = link.phase == LinkState::Phase::kConnected ||
                           (link.phase == LinkState::Phase::kFailed && Rank(link.lastError) < 3);
  if (settings.tls && settings.loaded && tlsQuestion) {
    const TlsProbeResult probe = ProbeTls(settings.server, settings.port, settings.caFile,
                                          std::min(deadline, Clock::now() + kProbeBound));
    if (probe.error == DestinationError::kNone) {
      out.tls = "the server's certificate verifies and it takes a client without a certificate";
    } else {
      out.tls = ErrorWords(probe.error, probe.detail + "; found by a check handshake");
      if (link.phase == LinkState::Phase::kConnected) {
        out.connection =
            "no (TCP connected since " + TimeText(link.since) + ", but the TLS handshake fails)";
      }
      out.delivering = false;
      out.error = probe.error;
      out.reason = out.tls;
      out.definite = true;
    }
  }
  return out;
}

void Line(std::ostream &out, const char *name, const std::string &value) {
  out << name << ": " << value << '\n';
}

// The connection's line: what the daemon's messages tell, unless no daemon of
// the job is known or its messages cannot be read.
std::string ConnectedText(const JobDaemon &daemon, const LinkState &link, const Verdict &verdict,
                          const std::string &unreadable) {
  if (!daemon.Known()) {
    return "unknown (" + daemon.problem + ")";
  }
  if (link.phase == LinkState::Phase::kNoMessages && !unreadable.empty()) {
    return "unknown (cannot read the daemon's messages: " + unreadable + ")";
  }
  return verdict.connection;
}

std::string DestinationText(const std::optional<std::string> &stats, const JobSettings &settings) {
  std::string destination = stats ? DestinationInstance(*stats) : "";
  if (destination.empty() && settings.loaded) {
    destination = std::string(settings.tls   ? "tls"
                              : settings.udp ? "udp"
                                             : "tcp") +
                  "," + settings.server + ":" + std::to_string(settings.port);
  }
  return destination;
}

void PrintCounters(const StatsReading &stats) {
  if (stats.text) {
    const syslogng::DestinationCounts counts =
        syslogng::ParseDestinationCounts(*stats.text, syslogng::kJobDestination);
    Line(std::cout, "written", std::to_string(counts.written));
    Line(std::cout, "queued", std::to_string(counts.queued));
    Line(std::cout, "dropped", std::to_string(counts.dropped));
  } else {
    Line(std::cout, "counters", "unknown (" + stats.error + ")");
  }
}

// The lines after the job line of a running job. It delivers only when its
// own daemon answered: the messages alone may be another daemon's.
int PrintDestination(const JobSettings &settings, const JobDaemon &daemon,
                     const StatsReading &stats) {
  std::string unreadable;
  const LinkState link =
      ReadLinkState(DaemonLines(daemon, &unreadable), NowSeconds(), kGraceSeconds);
  const std::string destination = DestinationText(stats.text, settings);
  // The running daemon's transport, where its counters name it.
  const bool udp = destination.compare(0, 4, "udp,") == 0;
  const Verdict verdict = Decide(link, settings, udp, Clock::now() + kProbeBound);
  Line(std::cout, "destination", destination.empty() ? "unknown" : destination);
  Line(std::cout, "connected", ConnectedText(daemon, link, verdict, unreadable));
  if (settings.tls) {
    Line(std::cout, "tls",
         verdict.tls.empty() ? "not checked (the daemon's own messages tell the error)"
                             : verdict.tls);
  }
  PrintCounters(stats);
  std::string lastError = "none";
  if (verdict.error != DestinationError::kNone) {
    lastError = verdict.reason;
  } else if (link.lastError != DestinationError::kNone) {
    lastError = ErrorWords(link.lastError, MessageDetail(link.lastErrorMessage)) + " at " +
                TimeText(link.lastErrorTime) + ", before the connection of now";
  }
  Line(std::cout, "last error", lastError);
  const bool delivering = verdict.delivering && stats.text.has_value();
  Line(std::cout, "result",
       !delivering ? "NOT delivering"
       : udp       ? "sending (over UDP delivery cannot be verified)"
                   : "delivering");
  return delivering ? kExitOk : kExitFailed;
}

}  // namespace

int RunStatus(const Invocation & /*invocation*/) {
  const JobSettings settings = LoadJobSettings();
  const JobDaemon daemon = FindJobDaemon(kClientRuntimeDir, kClientPidFile);
  // A job that the service manager says is not running has no daemon to ask.
  const StatsReading stats = settings.service == 0
                                 ? StatsReading{}
                                 : QueryStats(kClientControlSocket, kStatsBound, daemon);
  const JobLine job =
      DecideJob(settings.service, stats.text.has_value(), ReadStartRefusal(kClientStartRefused, 0));
  Line(std::cout, "job", job.text);
  if (!job.running) {
    return kExitNotRunning;
  }
  return PrintDestination(settings, daemon, stats);
}

int ReportAfterStart(const std::string &done, std::chrono::milliseconds bound, std::ostream &out) {
  const Clock::time_point deadline = Clock::now() + bound;
  const JobSettings settings = LoadJobSettings();
  while (true) {
    const bool last = Clock::now() >= deadline;
    const JobDaemon daemon = FindJobDaemon(kClientRuntimeDir, kClientPidFile);
    LinkState link = ReadLinkState(DaemonLines(daemon), NowSeconds(), kGraceSeconds);
    // A connecting daemon gets the whole bound before it counts as timed out.
    if (link.phase == LinkState::Phase::kConnecting && !last) {
      link.noAnswer = false;
    }
    if (link.phase == LinkState::Phase::kConnecting && last) {
      link.noAnswer = true;
    }
    const bool udpStarted = settings.udp && link.phase != LinkState::Phase::kNoMessages;
    if (link.phase == LinkState::Phase::kConnected || link.phase == LinkState::Phase::kFailed ||
        udpStarted || last) {
      // The check handshakes get what is left of the bound, and at least a
      // second.
      const Verdict verdict = Decide(link, settings, settings.udp,
                                     std::max(deadline, Clock::now() + std::chrono::seconds(1)));
      if (verdict.delivering) {
        out << "OK: " << done
            << (settings.udp ? "; it sends over UDP (delivery cannot be verified)\n"
                             : "; its destination is connected\n");
        return kExitOk;
      }
      if (verdict.definite || last) {
        out << "FAILED: " << done << ", but its destination does not deliver: "
            << (verdict.reason.empty() ? verdict.connection : verdict.reason)
            << "; the job keeps running and retries (see 'tavo-syslog status')\n";
        return kExitFailed;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace tavo::tool
