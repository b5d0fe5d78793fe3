// explain runs the stages in order and stops at the first that fails:
//   settings          the values a test needs are there and fit together
//   name resolution   the server's name resolves
//   TCP connection    (TCP) the server accepts a connection; without TLS,
//                     the port does not speak TLS
//   UDP port          (UDP) the host does not say that the port is closed
//   CA file           (TLS) PEM, a CA, valid now
//   TLS handshake     (TLS) the server's chain and name verify against it
//   client certificate (TLS) the server does not require one (none can be given)
//   connection test   the library's test, with the destination's counters
#include "explain.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "port_probe.h"
#include "server_connect.h"
#include "settings_edit.h"
#include "syslogng/config_text.h"
#include "syslogng/server_address.h"
#include "syslogng/settings_check.h"
#include "syslogng/tls/tls_check.h"
#include "tavosyslogclient.h"
#include "unique_fd.h"

namespace tavo::tool {
namespace {

using net::ConnectOutcome;
using net::ConnectResult;
using net::ConnectWithin;
using net::ResolvedAddress;
using net::ResolveServer;

constexpr std::chrono::milliseconds kResolveBound{5000};
constexpr std::chrono::milliseconds kConnectBound{3000};
// What the port does with what we send: a server that answers later is taken
// for a silent one.
constexpr std::chrono::milliseconds kProbeBound{500};
constexpr std::chrono::milliseconds kTlsProbeBound{2000};
// The whole TLS handshake, as the test script bounds its own.
constexpr std::chrono::milliseconds kHandshakeBound{5000};

struct Context {
  TavoSyslogSetting record;
  std::string server;
  int port = 0;
  bool udp = false;
  bool tls = false;
  bool ietf = false;
  std::string ca;
  std::vector<ResolvedAddress> addresses;
  UniqueFd connection;  // the TCP stage's connection, for the handshake
  // What the handshake stage learnt about a client certificate.
  bool clientCertificateRequired = false;
  std::vector<std::string> clientCertificate;
};

using Lines = std::vector<std::string>;

struct Stage {
  const char *name;
  bool (*run)(Context &, Lines *);
};

// The settings as the test script receives them.
syslogng::DestinationSettings ScriptSettings(const Context &c) {
  return {c.server, std::to_string(c.port),  c.udp ? "udp" : "tcp",        c.tls ? "1" : "0",
          c.ca,     c.ietf ? "ietf" : "bsd", syslogng::JobIpType(c.server)};
}

// What to do about a refused CA path.
std::string CaPathAdvice(const std::string &ca) {
  switch (syslogng::CaPathProblemOf(ca)) {
    case syslogng::CaPathProblem::kMissing:
      return "TLS is on but no CA file is set: give one with --ca PATH";
    case syslogng::CaPathProblem::kRelative:
      return "the CA file must be given by its absolute path, not '" + ca + "'";
    case syslogng::CaPathProblem::kControlByte:
      return "the CA file's path holds a control character: give one with --ca PATH";
    case syslogng::CaPathProblem::kNotRegular:
      return "there is no regular file at the CA file's path '" + ca +
             "': give the CA certificate file with --ca PATH";
    case syslogng::CaPathProblem::kUnreadable:
      return "the CA file '" + ca + "' is not readable for this user";
    case syslogng::CaPathProblem::kNone:
      break;
  }
  return {};
}

// What to do about a refused server.
std::string ServerAdvice(const std::string &server) {
  switch (syslogng::ServerProblemOf(server)) {
    case syslogng::ServerProblem::kEmpty:
      return "no server is set: give one with --server HOST";
    case syslogng::ServerProblem::kUnspecified:
      return "the server '" + server +
             "' is the unspecified address, which names no server: give the server's own "
             "address or name with --server HOST";
    case syslogng::ServerProblem::kNumericName:
      return "the server '" + server +
             "' ends in a number, so resolvers read it as an IPv4 address in another form: "
             "give the address as four decimal numbers 0-255, or a host name, with --server "
             "HOST";
    case syslogng::ServerProblem::kMalformed:
    case syslogng::ServerProblem::kNone:
      break;
  }
  return "the server '" + server +
         "' is not a host name, IPv4 address or IPv6 address (without brackets): give one "
         "with --server HOST";
}

// The settings are decided by the scripts' own checks; the lines say what to
// do about the first refused value.
bool SettingsStage(Context &c, Lines *lines) {
  lines->push_back("server '" + c.server + "', port " + std::to_string(c.port) + ", " +
                   (c.udp ? "udp" : "tcp") + ", TLS " + (c.tls ? "on" : "off") +
                   (c.tls ? ", CA file '" + c.ca + "'" : std::string()));
  const syslogng::DestinationSettings settings = ScriptSettings(c);
  const syslogng::Refusal refused = syslogng::CheckSettings(settings);
  if (!refused) {
    return true;
  }
  if (syslogng::CheckServer(settings.server)) {
    lines->push_back(ServerAdvice(c.server));
  } else if (syslogng::CheckPort(settings.port)) {
    lines->push_back(c.port == 0 ? std::string("no port is set: give one with --port N")
                                 : "the port " + std::to_string(c.port) +
                                       " is not 1-65535: give one with --port N");
  } else if (syslogng::CheckTlsTransport(settings.tls, settings.transport)) {
    lines->push_back("TLS runs over TCP only: choose --tcp, or --no-tls");
  } else if (syslogng::CheckCaFile(settings.tls, settings.caFile)) {
    lines->push_back(CaPathAdvice(c.ca));
  } else {
    lines->push_back(*refused);
  }
  return false;
}

bool ResolveStage(Context &c, Lines *lines) {
  const net::ResolveResult result = ResolveServer(
      c.server, c.port, c.udp, std::chrono::steady_clock::now() + kResolveBound, &c.addresses);
  if (result.outcome == net::ResolveOutcome::kTimedOut) {
    lines->push_back("the server name '" + c.server + "' did not resolve within " +
                     std::to_string(kResolveBound.count() / 1000) +
                     " s: check this device's DNS settings, or give the server's IP address");
    return false;
  }
  if (result.outcome != net::ResolveOutcome::kResolved || c.addresses.empty()) {
    lines->push_back("the server name '" + c.server + "' does not resolve (" +
                     (c.addresses.empty() && result.outcome == net::ResolveOutcome::kResolved
                          ? std::string("no address")
                          : net::ResolveFailureText(result)) +
                     "): check its spelling and this device's DNS settings, or give the " +
                     "server's IP address");
    return false;
  }
  std::string list;
  for (const ResolvedAddress &address : c.addresses) {
    if (list.find(address.text) == std::string::npos) {
      list += (list.empty() ? "" : ", ") + address.text;
    }
  }
  lines->push_back("'" + c.server + "' resolves to " + list);
  return true;
}

std::string ConnectFailure(const ResolvedAddress &address, int port, const ConnectResult &r) {
  const std::string where = address.text + " port " + std::to_string(port);
  switch (r.outcome) {
    case ConnectOutcome::kRefused:
      return where + ": connection refused: nothing listens there; check the port and that " +
             "the server accepts syslog over TCP";
    case ConnectOutcome::kTimedOut:
      return where + ": no answer within " + std::to_string(kConnectBound.count() / 1000) +
             " s: the server is down or unreachable, or a firewall drops the connection";
    default:
      return where + ": " + std::strerror(r.error) +
             ": check the address and this device's network";
  }
}

// Without TLS: whether the port takes plain text, or speaks TLS (a TLS
// server takes the test message's connection and drops the message, while
// the daemon counts it as written).
bool PlainTextTaken(Context &c, const ResolvedAddress &address, Lines *lines) {
  const std::string where = address.text + " port " + std::to_string(c.port);
  const PlainProbe probe = ProbeWithEmptyLines(c.connection.Get(), kProbeBound);
  if (probe == PlainProbe::kSilent || probe == PlainProbe::kFailed) {
    return true;
  }
  if (PortSpeaksTls(address, c.server, kTlsProbeBound)) {
    lines->push_back(where + " speaks TLS: it " +
                     (probe == PlainProbe::kReset ? "reset" : "closed") +
                     " the connection on plain text and answered a TLS hello, so it drops the "
                     "test message: turn TLS on (--tls --ca PATH)");
    return false;
  }
  lines->push_back(where + " closed the connection on empty lines but does not speak TLS (a " +
                   "server that wants octet-counted frames does so)");
  return true;
}

bool ConnectStage(Context &c, Lines *lines) {
  for (const ResolvedAddress &address : c.addresses) {
    ConnectResult result = ConnectWithin(address, kConnectBound);
    if (result.outcome == ConnectOutcome::kConnected) {
      lines->push_back("connected to " + address.text + " port " + std::to_string(c.port));
      c.connection = std::move(result.socket);
      return c.tls || PlainTextTaken(c, address, lines);
    }
    lines->push_back(ConnectFailure(address, c.port, result));
  }
  return false;
}

// Over UDP: a closed port is the one thing the host may tell (ICMP port
// unreachable); silence says nothing either way.
bool UdpPortStage(Context &c, Lines *lines) {
  for (const ResolvedAddress &address : c.addresses) {
    const std::string where = address.text + " port " + std::to_string(c.port);
    const UdpProbeResult result = ProbeUdpPort(address, kProbeBound);
    switch (result.outcome) {
      case UdpProbe::kNoAnswer:
        lines->push_back(where + ": sent; no answer came, as UDP gives none, so the port " +
                         "cannot be verified");
        return true;
      case UdpProbe::kRefused:
        lines->push_back(where + ": port unreachable: the host answered that nothing listens " +
                         "there; check the port and that the server accepts syslog over UDP");
        break;
      case UdpProbe::kFailed:
        lines->push_back(where + ": " + std::strerror(result.error) +
                         ": check the address and this device's network");
        break;
    }
  }
  return false;
}

bool CaFileStage(Context &c, Lines *lines) {
  syslogng::CaFileResult result = syslogng::CheckCaCertificates(c.ca);
  lines->insert(lines->end(), result.lines.begin(), result.lines.end());
  return result.outcome == syslogng::CaFileOutcome::kGood;
}

bool HandshakeStage(Context &c, Lines *lines) {
  const syslogng::TlsResult result = syslogng::VerifyServer(
      c.connection.Get(), c.server, c.ca, std::chrono::steady_clock::now() + kHandshakeBound);
  c.connection.Reset();
  lines->insert(lines->end(), result.lines.begin(), result.lines.end());
  // The certificate verified; whether the server then refused the connection
  // for want of a client certificate is the next stage's to say.
  c.clientCertificateRequired = result.outcome == syslogng::TlsOutcome::kClientCertificateRequired;
  c.clientCertificate = result.clientCertificateLines;
  return result.Verified() || c.clientCertificateRequired;
}

// The test and the client job cannot send a client certificate: a server that
// requires one refuses them whatever else is right.
bool ClientCertificateStage(Context &c, Lines *lines) {
  lines->insert(lines->end(), c.clientCertificate.begin(), c.clientCertificate.end());
  return !c.clientCertificateRequired;
}

bool ConnectionTestStage(Context &c, Lines *lines) {
  c.connection.Reset();
  const std::time_t started = std::time(nullptr);
  const bool passed = c.record.SendTestLogMsg() == 0;
  DestinationCounts counts;
  const StatsFile read = ReadStatsFile(LastStatsPath(), started, &counts);
  if (passed) {
    lines->push_back(c.udp ? "the test message was sent over UDP; UDP gives no answer, so its "
                             "delivery cannot be verified: look for it in the server's log"
                           : "the test message reached the server");
  } else {
    lines->push_back("the library's connection test failed (any reason it gives is logged above)");
  }
  lines->push_back(CountsVerdict(read, counts, passed, c.udp));
  return passed;
}

// With TLS on, after a failed test: a port that takes empty lines without
// closing, on a new connection, is a plain one, and the handshake would only
// wait for its bound while the server logs the hello's bytes as messages.
// Empty when the port is not found plain.
std::string PlainPortForTls(const Context &c) {
  for (const ResolvedAddress &address : c.addresses) {
    ConnectResult probe = ConnectWithin(address, kConnectBound);
    if (probe.outcome != ConnectOutcome::kConnected) {
      continue;
    }
    if (ProbeWithEmptyLines(probe.socket.Get(), kProbeBound) == PlainProbe::kSilent) {
      return address.text + " port " + std::to_string(c.port) +
             " took plain text without closing the connection, as a plain syslog server does: " +
             "it does not speak TLS; turn TLS off (--no-tls) or give the server's TLS port";
    }
    return {};
  }
  return {};
}

// The record's settings into the context's own fields.
void TakeSettings(Context *c) {
  c->server = c->record.ServerGet();
  c->port = c->record.PortGet();
  c->udp = c->record.TransModeGet() == 1;
  c->tls = c->record.SSLGet() == 1;
  c->ca = c->record.CertPathGet();
  c->ietf = c->record.FormatGet() == 1;
}

std::vector<Stage> StagesFor(const Context &c) {
  std::vector<Stage> stages = {{"settings", SettingsStage}, {"name resolution", ResolveStage}};
  stages.push_back(c.udp ? Stage{"UDP port", UdpPortStage} : Stage{"TCP connection", ConnectStage});
  if (c.tls) {
    stages.push_back({"CA file", CaFileStage});
    stages.push_back({"TLS handshake", HandshakeStage});
    stages.push_back({"client certificate", ClientCertificateStage});
  }
  stages.push_back({"connection test", ConnectionTestStage});
  return stages;
}

std::string Numbered(std::size_t index, const Stage &stage) {
  return std::to_string(index + 1) + ". " + stage.name;
}

}  // namespace

std::string CountsVerdict(StatsFile read, const DestinationCounts &counts, bool passed, bool udp) {
  switch (read) {
    case StatsFile::kAbsent:
      return "the destination's counts are not available (the test script keeps no last-stats)";
    case StatsFile::kStale:
      return "the destination's counts are not available (last-stats is older than this test)";
    case StatsFile::kNoCounts:
      return "the destination's counts are not available (last-stats holds none for "
             "d_tavo_internet)";
    case StatsFile::kUnreadable:
      return "the destination's counts are not available (last-stats cannot be read)";
    case StatsFile::kRead:
      break;
  }
  std::string text = "destination d_tavo_internet: written " + std::to_string(counts.written) +
                     ", queued " + std::to_string(counts.queued) + ", dropped " +
                     std::to_string(counts.dropped);
  if (!passed && counts.written == 0 && counts.queued > 0) {
    text += udp ? "; the message was never sent" : "; the message was never handed to the server";
  } else if (!passed && counts.dropped > 0) {
    text += "; the daemon dropped the message";
  }
  return text;
}

std::string FailureReason(const TavoSyslogSetting &record, std::time_t testStarted) {
  Context c;
  c.record = record;
  TakeSettings(&c);
  for (const Stage &stage : StagesFor(c)) {
    if (stage.run == ConnectionTestStage) {
      break;
    }
    if (stage.run == HandshakeStage) {
      if (const std::string plain = PlainPortForTls(c); !plain.empty()) {
        return std::string(stage.name) + ": " + plain;
      }
    }
    Lines lines;
    if (!stage.run(c, &lines)) {
      return std::string(stage.name) + ": " + (lines.empty() ? "failed" : lines.back());
    }
  }
  c.connection.Reset();
  DestinationCounts counts;
  const StatsFile read = ReadStatsFile(LastStatsPath(), testStarted, &counts);
  return "connection test: " + CountsVerdict(read, counts, false, c.udp);
}

int RunExplain(const Invocation &invocation) {
  Context c;
  if (const int status = CandidateRecord(invocation, MissingFile::kRefuse, &c.record);
      status != kExitOk) {
    return status;
  }
  TakeSettings(&c);

  const std::vector<Stage> stages = StagesFor(c);
  for (std::size_t i = 0; i < stages.size(); ++i) {
    // What was printed so far comes before anything a stage logs.
    std::cout << std::flush;
    Lines lines;
    const bool passed = stages[i].run(c, &lines);
    std::cout << Numbered(i, stages[i]) << ": " << (passed ? "passed" : "FAILED") << '\n';
    for (const std::string &line : lines) {
      std::cout << "   " << line << '\n';
    }
    if (!passed) {
      std::string skipped;
      for (std::size_t j = i + 1; j < stages.size(); ++j) {
        skipped += (skipped.empty() ? "" : ", ") + Numbered(j, stages[j]);
      }
      if (!skipped.empty()) {
        std::cout << "not run: " << skipped << '\n';
      }
      std::cout << "FAILED at stage " << Numbered(i, stages[i]) << '\n';
      return kExitFailed;
    }
  }
  std::cout << (c.udp ? "OK: every stage passed (over UDP delivery cannot be verified)\n"
                      : "OK: every stage passed\n");
  return kExitOk;
}

}  // namespace tavo::tool
