// Fuzzes the checks that guard the syslog-ng configurations made of the
// remote-syslog settings, in process on tavo_syslogng: the connection test
// daemon's configuration (TestDaemonConfig) and the client job's
// (ClientJobConfig). No value the checks accept may change the configuration
// beyond its own place in it.
//
// Input: one byte of choices, then the server, a NUL byte, the port, a NUL
// byte, the CA file path, a NUL byte, the facility list, a NUL byte and the
// severity list (comma-separated; the last field runs to the end). The
// choices' bits:
//   0 udp (else tcp)   1 TLS on       2 ietf (else bsd)   3 IP type 6 (else 4)
//   4 make the CA file                6 the client job's configuration
// A CA path that does not start with "/" names a file in a private directory;
// with bit 4 that file is made (when the name can be one) and removed after.
// An absolute path is passed as it is and never made. The job picks the IP
// type from the server and ignores bit 3; the test daemon ignores the lists.
//
// For each input the configuration is made twice: of the fuzzed values and of
// harmless placeholders with the same choices. A refusal leaves the text
// untouched. When the fuzzed values are accepted:
//   - each value is what its check lets through, read here on its own terms
//     (address forms through inet_pton, the port as digits, the CA file by
//     stat, the filter names by their bytes);
//   - the two configurations are the same text outside the server, the port,
//     the CA file string and the filter lists; the server, the port's value
//     and the lists stand there verbatim, and the CA file string is one
//     double-quoted string that decodes to the path, byte for byte, with no
//     lone backtick and no control byte;
//   - on a sample (the first accepted input of each shape, and every
//     kSampleEvery-th accepted input), syslog-ng parses the configuration
//     (--syntax-only) and, for a CA file made here, once the file is gone
//     names the file it looked for: the fuzzed path, so the string reads back
//     as the value and nothing in it was replaced.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fd_io.h"
#include "fuzz_support.h"
#include "process.h"
#include "syslogng/config_text.h"
#include "unique_fd.h"

namespace {

using tavo::fuzz::Require;
using tavo::syslogng::Refusal;

constexpr size_t kLongestMadeName = 200;
// syslog-ng cuts the message that names a missing file to this many bytes.
constexpr size_t kLongestSyslogNgMessage = 255;
// Besides the first of each shape, one accepted input in this many goes to
// syslog-ng.
constexpr unsigned long kSampleEvery = 500;

struct Choices {
  std::string transport;
  std::string tls;
  std::string format;
  std::string ipType;
  bool makeCaFile = false;
  bool throughJob = false;
};

Choices ReadChoices(uint8_t bits) {
  Choices choices;
  choices.transport = (bits & 1U) != 0 ? "udp" : "tcp";
  choices.tls = (bits & 2U) != 0 ? "1" : "0";
  choices.format = (bits & 4U) != 0 ? "ietf" : "bsd";
  choices.ipType = (bits & 8U) != 0 ? "6" : "4";
  choices.makeCaFile = (bits & 16U) != 0;
  choices.throughJob = (bits & 64U) != 0;
  return choices;
}

struct Values {
  std::string server;
  std::string port;
  std::string caFile;
  std::list<std::string> facilities;
  std::list<std::string> severities;
};

// "a,,b" -> {a, "", b}; "" -> {}: as the settings file's lists read.
std::list<std::string> SplitList(std::string_view text) {
  std::list<std::string> entries;
  if (text.empty()) {
    return entries;
  }
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    entries.emplace_back(
        text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) {
      return entries;
    }
    start = comma + 1;
  }
}

// ---- The values' own terms ------------------------------------------------

bool IsServerByte(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '.' || byte == '-' || byte == ':';
}

bool IsAddress(int family, const std::string &text) {
  unsigned char address[sizeof(struct in6_addr)];
  return ::inet_pton(family, text.c_str(), address) == 1;
}

bool IsControl(char byte) {
  const auto code = static_cast<unsigned char>(byte);
  return code < 0x20 || code == 0x7f;
}

// What the resolver reads as an address is an inet_pton literal, and none of
// them is the unspecified address, which reaches this host.
void CheckNoResolverAddress(const std::string &server) {
  in_addr parsed{};
  if (::inet_aton(server.c_str(), &parsed) != 0) {
    Require(IsAddress(AF_INET, server), "an accepted server inet_aton reads is a dotted quad");
    Require(parsed.s_addr != 0, "an accepted server is not 0.0.0.0");
  }
  in6_addr parsed6{};
  if (::inet_pton(AF_INET6, server.c_str(), &parsed6) == 1) {
    Require(!IN6_IS_ADDR_UNSPECIFIED(&parsed6) &&
                !(IN6_IS_ADDR_V4MAPPED(&parsed6) && parsed6.s6_addr32[3] == 0),
            "an accepted server is not the unspecified address");
  }
}

void CheckAcceptedServer(const std::string &server, const std::string &ipType) {
  Require(!server.empty() && std::all_of(server.begin(), server.end(), IsServerByte),
          "an accepted server holds only host name and address bytes");
  if (ipType == "6") {
    Require(IsAddress(AF_INET6, server), "an accepted server of IP type 6 is an IPv6 address");
    return;
  }
  Require(server.find(':') == std::string::npos, "an accepted server of IP type 4 has no colon");
  if (server.find_first_not_of("0123456789.") == std::string::npos) {
    Require(IsAddress(AF_INET, server), "an accepted all-numeric server is an IPv4 address");
  }
  CheckNoResolverAddress(server);
}

std::string AcceptedPortDigits(const std::string &port) {
  Require(!port.empty() && port.size() <= 5 &&
              port.find_first_not_of("0123456789") == std::string::npos,
          "an accepted port is 1 to 5 decimal digits");
  const unsigned long value = std::stoul(port);
  Require(value >= 1 && value <= 65535, "an accepted port lies in 1..65535");
  return std::to_string(value);
}

void CheckAcceptedCaFile(const std::string &path) {
  Require(!path.empty() && path.front() == '/', "an accepted CA file path is absolute");
  Require(std::none_of(path.begin(), path.end(), IsControl),
          "an accepted CA file path holds no control byte");
  struct stat status {};
  Require(::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
              ::access(path.c_str(), R_OK) == 0,
          "an accepted CA file is a readable regular file");
}

// An accepted filter list: lower-case letters, digits and '-' only, and the
// text "facility(a, b)" or "level(a)" of exactly its entries.
std::string AcceptedFilter(const char *function, const std::list<std::string> &entries) {
  std::string joined;
  for (const std::string &entry : entries) {
    Require(
        !entry.empty() && entry.size() <= 12 &&
            entry.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos,
        "an accepted filter entry is a lower-case name");
    joined += (joined.empty() ? "" : ", ") + entry;
  }
  return joined.empty() ? std::string() : std::string(function) + "(" + joined + ")";
}

// ---- The configurations side by side ----------------------------------------

// `text` with its one occurrence of `from` replaced by `to`.
std::string ReplaceOnce(const std::string &text, const std::string &from, const std::string &to) {
  const size_t at = text.find(from);
  Require(at != std::string::npos && text.find(from, at + 1) == std::string::npos,
          "the placeholder stands once in its configuration");
  return text.substr(0, at) + to + text.substr(at + from.size());
}

// The bytes of a syslog-ng double-quoted string as we write it: `\\`, `\"`
// and a doubled backtick stand for one byte each; a lone backtick, another
// escape, a quote inside or a control byte breaks the property.
std::string DecodeQuoted(std::string_view literal) {
  Require(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"',
          "the CA file stands as a double-quoted string");
  std::string decoded;
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    const char byte = literal[i];
    Require(!IsControl(byte), "the CA file string holds no control byte");
    Require(byte != '"', "no quote inside the CA file string is left unescaped");
    if (byte == '\\') {
      Require(i + 2 < literal.size() && (literal[i + 1] == '\\' || literal[i + 1] == '"'),
              "a backslash in the CA file string escapes a backslash or a quote");
      decoded += literal[++i];
    } else if (byte == '`') {
      Require(i + 2 < literal.size() && literal[i + 1] == '`',
              "a backtick in the CA file string is doubled");
      decoded += literal[++i];
    } else {
      decoded += byte;
    }
  }
  return decoded;
}

void CheckSameShape(const std::string &fuzzed, const std::string &placeholder, const Values &values,
                    const Values &placeholders, const Choices &choices) {
  std::string expected =
      ReplaceOnce(placeholder, '"' + placeholders.server + '"', '"' + values.server + '"');
  expected = ReplaceOnce(expected, "port(" + placeholders.port + ")",
                         "port(" + AcceptedPortDigits(values.port) + ")");
  if (choices.throughJob) {
    const std::string facilities = AcceptedFilter("facility", values.facilities);
    const std::string severities = AcceptedFilter("level", values.severities);
    if (!facilities.empty() || !severities.empty()) {
      const std::string expression = facilities.empty() || severities.empty()
                                         ? facilities + severities
                                         : facilities + " and " + severities;
      expected =
          ReplaceOnce(expected, "log { source(s_tavo_local); destination(d_tavo_server); };\n",
                      "filter f_tavo_select { " + expression +
                          "; };\n"
                          "log { source(s_tavo_local); filter(f_tavo_select); "
                          "destination(d_tavo_server); };\n");
    }
  }
  if (choices.tls != "1") {
    Require(fuzzed == expected, "the configuration differs only in the values' places");
    return;
  }
  const std::string placeholderCa = "ca-file(\"" + placeholders.caFile + "\")";
  const size_t at = expected.find(placeholderCa);
  Require(at != std::string::npos, "the placeholder CA file stands in its configuration");
  const std::string before = expected.substr(0, at) + "ca-file(";
  const std::string after = ")" + expected.substr(at + placeholderCa.size());
  Require(fuzzed.size() >= before.size() + after.size() + 2 &&
              fuzzed.compare(0, before.size(), before) == 0 &&
              fuzzed.compare(fuzzed.size() - after.size(), after.size(), after) == 0,
          "the configuration differs only in the values' places");
  const std::string_view literal =
      std::string_view(fuzzed).substr(before.size(), fuzzed.size() - before.size() - after.size());
  Require(DecodeQuoted(literal) == values.caFile, "the CA file string decodes to the path");
}

// ---- syslog-ng's reading, on a sample ------------------------------------------

struct ProgramRun {
  int status = tavo::platform::kProgramNotRun;
  std::string output;
};

// Runs `argv` with its standard error into a pipe that is read to its end.
ProgramRun RunForStderr(const std::vector<std::string> &argv) {
  int ends[2];
  Require(::pipe2(ends, O_CLOEXEC) == 0, "a pipe can be made");
  tavo::UniqueFd readEnd(ends[0]);
  tavo::UniqueFd writeEnd(ends[1]);
  tavo::platform::ChildStreams streams;
  streams.err = tavo::platform::ChildOutput::To(writeEnd.Get());
  const pid_t child = tavo::platform::StartProgram(argv, streams);
  Require(child > 0, "syslog-ng can be started");
  writeEnd.Reset();
  ProgramRun run;
  Require(tavo::platform::ReadAll(readEnd.Get(), &run.output) == 0, "syslog-ng's output reads");
  run.status = tavo::platform::WaitForProgram(child);
  Require(run.status >= 0, "syslog-ng exits");
  return run;
}

// The private directory and what the run keeps between inputs: the shapes
// that syslog-ng has read, and the count of accepted inputs.
struct Workspace {
  tavo::fuzz::TempDir root;
  std::string values = root.Path() + "/values";
  std::string placeholderCa = root.Path() + "/placeholder/ca.pem";
  std::string config = root.Path() + "/syslog-ng.conf";
  std::set<std::string> shapesRead;
  unsigned long accepted = 0;
  unsigned long syntaxRuns = 0;

  Workspace() {
    Require(::mkdir(values.c_str(), 0700) == 0, "the values directory can be made");
    Require(::mkdir((root.Path() + "/placeholder").c_str(), 0700) == 0,
            "the placeholder directory can be made");
    tavo::fuzz::WriteFileOrDie(placeholderCa, "");
  }
  ~Workspace() {
    std::fprintf(stderr, "destination_fuzzer: syslog-ng read %lu times for %lu accepted inputs\n",
                 syntaxRuns, accepted);
  }
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;
  Workspace(Workspace &&) = delete;
  Workspace &operator=(Workspace &&) = delete;
};

Workspace &TheWorkspace() {
  static Workspace workspace;
  return workspace;
}

ProgramRun CheckSyntax(Workspace &workspace, const std::string &config) {
  tavo::fuzz::WriteFileOrDie(workspace.config, config);
  ++workspace.syntaxRuns;
  return RunForStderr({TAVO_FUZZ_SYSLOG_NG, "--syntax-only", "-f", workspace.config});
}

// A CA file made for one input, removed when the input is done.
class MadeFile {
 public:
  explicit MadeFile(std::string path) {
    const tavo::UniqueFd fd =
        tavo::platform::OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd.Valid()) {
      path_ = std::move(path);
    }
  }
  ~MadeFile() { Remove(); }
  MadeFile(const MadeFile &) = delete;
  MadeFile &operator=(const MadeFile &) = delete;
  MadeFile(MadeFile &&) = delete;
  MadeFile &operator=(MadeFile &&) = delete;

  [[nodiscard]] bool Made() const { return !path_.empty(); }
  void Remove() {
    if (!path_.empty()) {
      static_cast<void>(::unlink(path_.c_str()));
      path_.clear();
    }
  }

 private:
  std::string path_;
};

// What syslog-ng could read differently: the choices and the server's form.
std::string ShapeOf(const Values &values, const Choices &choices) {
  std::string shape = choices.transport + choices.tls + choices.format + choices.ipType +
                      (choices.throughJob ? "job" : "test");
  shape += values.server.find(':') != std::string::npos                          ? ":v6"
           : values.server.find_first_not_of("0123456789.") == std::string::npos ? ":v4"
                                                                                 : ":name";
  shape += values.facilities.empty() ? "" : "+f";
  shape += values.severities.empty() ? "" : "+s";
  shape += values.caFile.find_first_of("\\\"`") != std::string::npos ? "+escaped" : "";
  return shape;
}

void SyslogNgReads(Workspace &workspace, const std::string &config, const Values &values,
                   const Choices &choices, MadeFile &caFile) {
  const bool newShape = workspace.shapesRead.insert(ShapeOf(values, choices)).second;
  if (!newShape && workspace.accepted % kSampleEvery != 0) {
    return;
  }
  Require(CheckSyntax(workspace, config).status == 0, "syslog-ng parses the configuration");
  if (choices.tls == "1" && caFile.Made()) {
    caFile.Remove();
    const ProgramRun missing = CheckSyntax(workspace, config);
    const std::string named =
        ("File \"" + values.caFile + "\" not found").substr(0, kLongestSyslogNgMessage);
    Require(missing.status != 0 && missing.output.find(named) != std::string::npos,
            "syslog-ng reads the CA file string as the path given");
  }
}

// ---- The two configurations ------------------------------------------------------

Refusal Configure(const Values &values, const Choices &choices, std::string *text) {
  if (choices.throughJob) {
    return tavo::syslogng::ClientJobConfig(
        {values.server, values.port, choices.transport, choices.tls, values.caFile, choices.format,
         values.facilities, values.severities},
        tavo::syslogng::LocalSource::Socket("/run/tavo-fuzz/log"), {"/run/tavo-fuzz/state", "64"},
        text);
  }
  return tavo::syslogng::TestDaemonConfig(
      {values.server, values.port, choices.transport, choices.tls, values.caFile, choices.format,
       choices.ipType},
      "/run/tavo-fuzz/in.sock", "/run/tavo-fuzz/internal.log", text);
}

void FuzzOne(Workspace &workspace, const Values &values, Choices choices, MadeFile &caFile) {
  if (choices.throughJob) {
    choices.ipType = tavo::syslogng::JobIpType(values.server);
  }
  const Values placeholders{choices.ipType == "6" ? "fe80::1" : "placeholder.example",
                            "514",
                            workspace.placeholderCa,
                            {},
                            {}};
  std::string fuzzed = "untouched";
  const Refusal refused = Configure(values, choices, &fuzzed);
  if (refused) {
    Require(fuzzed == "untouched", "a refused configuration is not written");
    Require(!refused->empty() && refused->find('\n') == std::string::npos, "a refusal is one line");
    return;
  }
  std::string placeholder;
  Require(!Configure(placeholders, choices, &placeholder),
          "the placeholders pass where the fuzzed values pass");
  CheckAcceptedServer(values.server, choices.ipType);
  if (choices.tls == "1") {
    CheckAcceptedCaFile(values.caFile);
  }
  CheckSameShape(fuzzed, placeholder, values, placeholders, choices);
  ++workspace.accepted;
  SyslogNgReads(workspace, fuzzed, values, choices, caFile);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
  std::fprintf(stderr,
               "destination_fuzzer: the test daemon's and the client job's "
               "configurations, in process; syslog-ng reads a sample\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  Workspace &workspace = TheWorkspace();
  const Choices choices = ReadChoices(data[0]);
  const std::vector<std::string_view> fields =
      tavo::fuzz::SplitFields(tavo::fuzz::AsText(data + 1, size - 1), 5);
  const std::string caName(fields[2]);
  const bool absolute = !caName.empty() && caName.front() == '/';
  const Values values{std::string(fields[0]), std::string(fields[1]),
                      absolute ? caName : workspace.values + "/" + caName, SplitList(fields[3]),
                      SplitList(fields[4])};

  const bool makeable = choices.makeCaFile && !absolute && !caName.empty() &&
                        caName.size() <= kLongestMadeName && caName.find('/') == std::string::npos;
  MadeFile caFile(makeable ? values.caFile : std::string());
  FuzzOne(workspace, values, choices, caFile);
  return 0;
}
