// Fuzzes the checks of the server, port and CA file that guard the syslog-ng
// configurations made of the remote-syslog settings: the connection test's
// destination (tavo_destination in package/common/syslog_ng_conf.sh) and, when
// the build has it, the client job's whole configuration (syslog_client.sh
// generate, on a settings file). No value a writer accepts may change the
// configuration beyond its own place in it.
//
// Input: one byte of choices, then the server, a NUL byte, the port, a NUL
// byte and the CA file path (up to a further NUL byte). The choices' bits:
//   0 udp (else tcp)   1 TLS on       2 ietf (else bsd)   3 IP type 6 (else 4)
//   4 make the CA file                5 give a time-reopen, as the script does
//   6 the client job's generator instead of the test script's writer
// A CA path that does not start with "/" names a file in a private directory;
// with bit 4 that file is made (when the name can be one) and removed after.
// An absolute path is passed as it is and never made. The job gets the values
// in a settings file and reads them through the library, which reads the port
// as a number, and picks the IP type from the server; its values to compare
// are the library's reading of that file.
//
// For each input the configuration is made twice: of the fuzzed values and of
// harmless placeholders with the same choices. When the fuzzed values are
// accepted:
//   - each value is what its check lets through, read here on its own terms
//     (address forms through inet_pton);
//   - the two configurations are the same text outside the server, the port
//     and the CA file string, and the server and port stand there verbatim;
//   - syslog-ng parses the configuration (--syntax-only);
//   - for a CA file made here, syslog-ng, once the file is gone, names the
//     file it looked for: it must be the fuzzed path, byte for byte, so the
//     string reads back as the value and nothing in it was replaced.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fd_io.h"
#include "fuzz_support.h"
#include "process.h"
#include "tavosyslogclient.h"
#include "unique_fd.h"

namespace {

using tavo::fuzz::Require;

constexpr char kDestinationName[] = "d_tavo_internet";
constexpr char kPlaceholderPort[] = "514";
constexpr char kTimeReopen[] = "1";
constexpr size_t kLongestMadeName = 200;
// syslog-ng cuts the message that names a missing file to this many bytes.
constexpr size_t kLongestSyslogNgMessage = 255;

// The choices of the first input byte.
struct Choices {
  std::string transport;
  std::string tls;
  std::string format;
  std::string ipType;
  bool makeCaFile = false;
  bool timeReopen = false;
  bool throughJob = false;
};

Choices ReadChoices(uint8_t bits) {
  Choices choices;
  choices.transport = (bits & 1U) != 0 ? "udp" : "tcp";
  choices.tls = (bits & 2U) != 0 ? "1" : "0";
  choices.format = (bits & 4U) != 0 ? "ietf" : "bsd";
  choices.ipType = (bits & 8U) != 0 ? "6" : "4";
  choices.makeCaFile = (bits & 16U) != 0;
  choices.timeReopen = (bits & 32U) != 0;
  choices.throughJob = (bits & 64U) != 0;
  return choices;
}

struct Settings {
  std::string server;
  std::string port;
  std::string caFile;
};

// What a program printed on one of its streams, and how it ended.
struct ProgramRun {
  int status = tavo::platform::kProgramNotRun;
  std::string output;
};

// Runs `argv` with standard output (or, with `stderrOnly`, standard error)
// into a pipe that is read to its end; the other stream goes to /dev/null.
ProgramRun Run(const std::vector<std::string> &argv, bool stderrOnly) {
  int ends[2];
  Require(::pipe2(ends, O_CLOEXEC) == 0, "a pipe can be made");
  tavo::UniqueFd readEnd(ends[0]);
  tavo::UniqueFd writeEnd(ends[1]);
  tavo::platform::ChildStreams streams;
  const tavo::platform::ChildOutput captured = tavo::platform::ChildOutput::To(writeEnd.Get());
  (stderrOnly ? streams.err : streams.out) = captured;
  const pid_t child = tavo::platform::StartProgram(argv, streams);
  Require(child > 0, "the program can be started");
  writeEnd.Reset();
  ProgramRun run;
  Require(tavo::platform::ReadAll(readEnd.Get(), &run.output) == 0, "the program's output reads");
  run.status = tavo::platform::WaitForProgram(child);
  Require(run.status >= 0, "the program exits");
  return run;
}

ProgramRun WriteDestination(const Settings &settings, const Choices &choices) {
  std::vector<std::string> argv = {TAVO_FUZZ_DESTINATION_SCRIPT,
                                   TAVO_FUZZ_CONF_LIB,
                                   kDestinationName,
                                   settings.server,
                                   settings.port,
                                   choices.transport,
                                   choices.tls,
                                   settings.caFile,
                                   choices.format,
                                   choices.ipType};
  if (choices.timeReopen) {
    argv.emplace_back(kTimeReopen);
  }
  return Run(argv, false);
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

// An accepted server holds only host name and address bytes, and reads as
// the kind of address its IP type and its bytes say it is.
void CheckAcceptedServer(const std::string &server, const Choices &choices) {
  Require(!server.empty() && std::all_of(server.begin(), server.end(), IsServerByte),
          "an accepted server holds only host name and address bytes");
  if (choices.ipType == "6") {
    Require(IsAddress(AF_INET6, server), "an accepted server of IP type 6 is an IPv6 address");
    return;
  }
  Require(server.find(':') == std::string::npos, "an accepted server of IP type 4 has no colon");
  if (server.find_first_not_of("0123456789.") == std::string::npos) {
    Require(IsAddress(AF_INET, server), "an accepted all-numeric server is an IPv4 address");
  }
}

// An accepted port is 1 to 5 decimal digits with a value of 1 to 65535; the
// result is that value's digits.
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
  Require(std::none_of(path.begin(), path.end(),
                       [](char byte) {
                         const auto code = static_cast<unsigned char>(byte);
                         return code < 0x20 || code == 0x7f;
                       }),
          "an accepted CA file path holds no control byte");
  struct stat status {};
  Require(::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
              ::access(path.c_str(), R_OK) == 0,
          "an accepted CA file is a readable regular file");
}

// ---- The destinations side by side ------------------------------------------

// `text` with its one occurrence of `from` replaced by `to`.
std::string ReplaceOnce(const std::string &text, const std::string &from, const std::string &to) {
  const size_t at = text.find(from);
  Require(at != std::string::npos && text.find(from, at + 1) == std::string::npos,
          "the placeholder stands once in its destination");
  return text.substr(0, at) + to + text.substr(at + from.size());
}

// Whether `literal` is one double-quoted string: a quote at each end and none
// between them that a backslash does not escape.
bool IsOneQuotedString(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"') {
    return false;
  }
  size_t i = 1;
  while (i < literal.size() && literal[i] != '"') {
    i += literal[i] == '\\' ? 2 : 1;
  }
  return i == literal.size() - 1;
}

// The placeholder destination with the fuzzed server and port in their places
// must be the fuzzed destination, but for the CA file string, which must be
// one double-quoted string where the placeholder's stood.
void CheckSameShape(const std::string &fuzzed, const std::string &placeholder,
                    const Settings &settings, const Settings &placeholders,
                    const Choices &choices) {
  std::string expected =
      ReplaceOnce(placeholder, '"' + placeholders.server + '"', '"' + settings.server + '"');
  expected = ReplaceOnce(expected, "port(" + placeholders.port + ")",
                         "port(" + AcceptedPortDigits(settings.port) + ")");
  if (choices.tls != "1") {
    Require(fuzzed == expected, "the destination differs only in the server and the port");
    return;
  }
  const std::string placeholderCa = "ca-file(\"" + placeholders.caFile + "\")";
  const size_t at = expected.find(placeholderCa);
  Require(at != std::string::npos, "the placeholder CA file stands in its destination");
  const std::string before = expected.substr(0, at) + "ca-file(";
  const std::string after = ")" + expected.substr(at + placeholderCa.size());
  Require(fuzzed.size() >= before.size() + after.size() + 2 &&
              fuzzed.compare(0, before.size(), before) == 0 &&
              fuzzed.compare(fuzzed.size() - after.size(), after.size(), after) == 0,
          "the destination differs only in the server, the port and the CA file string");
  const std::string_view literal =
      std::string_view(fuzzed).substr(before.size(), fuzzed.size() - before.size() - after.size());
  Require(IsOneQuotedString(literal), "the CA file stands as one double-quoted string");
}

// ---- syslog-ng's reading ------------------------------------------------------

ProgramRun CheckSyntax(const std::string &configPath, const std::string &config) {
  tavo::fuzz::WriteFileOrDie(configPath, config);
  return Run({TAVO_FUZZ_SYSLOG_NG, "--syntax-only", "-f", configPath}, true);
}

// The private directory: values/ for the fuzzed CA files, placeholder/ca.pem
// for the placeholder's, and the configuration syslog-ng reads.
struct Workspace {
  tavo::fuzz::TempDir root;
  std::string values = root.Path() + "/values";
  std::string placeholderCa = root.Path() + "/placeholder/ca.pem";
  std::string config = root.Path() + "/syslog-ng.conf";

  Workspace() {
    Require(::mkdir(values.c_str(), 0700) == 0, "the values directory can be made");
    Require(::mkdir((root.Path() + "/placeholder").c_str(), 0700) == 0,
            "the placeholder directory can be made");
    tavo::fuzz::WriteFileOrDie(placeholderCa, "");
  }
};

const Workspace &TheWorkspace() {
  static const Workspace workspace;
  return workspace;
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

// A configuration as one of the writers made it.
struct Generated {
  int status = tavo::platform::kProgramNotRun;
  std::string printed;  // what the writer printed
  std::string config;   // the whole configuration file made of it
};

Generated ThroughScript(const Settings &settings, const Choices &choices) {
  ProgramRun run = WriteDestination(settings, choices);
  Generated generated{run.status, run.output, {}};
  if (run.status == 0) {
    generated.config = "@version: 3.38\n" + run.output;
  }
  return generated;
}

// The checks of an accepted configuration: `values` are the values the writer
// was given, `placeholders` those of `placeholder`.
void CheckAccepted(const Generated &fuzzed, const Generated &placeholder, const Settings &values,
                   const Settings &placeholders, const Choices &choices, MadeFile &caFile) {
  Require(placeholder.status == 0, "the placeholders pass where the fuzzed values pass");
  CheckAcceptedServer(values.server, choices);
  if (choices.tls == "1") {
    CheckAcceptedCaFile(values.caFile);
  }
  CheckSameShape(fuzzed.config, placeholder.config, values, placeholders, choices);
  const std::string &configPath = TheWorkspace().config;
  Require(CheckSyntax(configPath, fuzzed.config).status == 0, "syslog-ng parses the configuration");

  if (choices.tls == "1" && caFile.Made()) {
    caFile.Remove();
    const ProgramRun missing = CheckSyntax(configPath, fuzzed.config);
    const std::string named =
        ("File \"" + values.caFile + "\" not found").substr(0, kLongestSyslogNgMessage);
    Require(missing.status != 0 && missing.output.find(named) != std::string::npos,
            "syslog-ng reads the CA file string as the path given");
  }
}

Settings PlaceholdersFor(const std::string &ipType) {
  return {ipType == "6" ? "fe80::1" : "placeholder.example", kPlaceholderPort,
          TheWorkspace().placeholderCa};
}

void FuzzScript(const Settings &settings, const Choices &choices, MadeFile &caFile) {
  const Settings placeholders = PlaceholdersFor(choices.ipType);
  const Generated fuzzed = ThroughScript(settings, choices);
  const Generated placeholder = ThroughScript(placeholders, choices);
  if (fuzzed.status != 0) {
    Require(fuzzed.printed.empty(), "a refused destination prints nothing");
    return;
  }
  CheckAccepted(fuzzed, placeholder, settings, placeholders, choices, caFile);
}

#ifdef TAVO_FUZZ_JOB_SCRIPT
// The client job's settings file with the given values, written by the
// platform's writer as the library writes it, but with the port as raw text.
// False when the writer refuses a value (one too long for the file).
bool WriteSettingsFile(const std::string &path, const Settings &settings, const Choices &choices) {
  tavo::fuzz::WriteFileOrDie(path, "");
  tavo::fuzz::HashOwner owner;
  Require(owner.hash != nullptr, "a hash can be made");
  const std::vector<std::pair<const char *, std::string>> pairs = {
      {"server_addr", settings.server},
      {"server_port", settings.port},
      {"server_trans", choices.transport},
      {"server_ssl", choices.tls},
      {"server_format", choices.format},
      {"server_ca_path", settings.caFile},
      {"server_facfilter", ""},
      {"server_sevfilter", ""}};
  for (const auto &[key, value] : pairs) {
    Require(QUILCSzHashSetValue(&owner.hash, key, value.c_str()) == 0, "a pair enters the hash");
  }
  return QUILCFileSetKeys(path.c_str(), owner.hash, 0, QUILC_KEY_VALUE_LINE_TEMPLATE) == 0;
}

Generated ThroughJob(const std::string &settingsPath) {
  ProgramRun run = Run({TAVO_FUZZ_JOB_SCRIPT, "generate", settingsPath}, false);
  return {run.status, run.output, run.output};
}

// The job reads the settings file through the library and picks the IP type
// from the server itself: the values to compare with are the library's
// reading of the file.
void FuzzJob(const Settings &settings, Choices choices, MadeFile &caFile) {
  const std::string settingsPath = TheWorkspace().root.Path() + "/settings";
  const std::string placeholderPath = TheWorkspace().root.Path() + "/placeholder/settings";
  if (!WriteSettingsFile(settingsPath, settings, choices)) {
    return;
  }
  TavoSyslogSetting record;
  Require(record.SettingLoad(settingsPath) == 0, "the settings file written here loads");
  const Settings loaded{record.ServerGet(), std::to_string(record.PortGet()), record.CertPathGet()};
  choices.ipType = loaded.server.find(':') != std::string::npos ? "6" : "4";
  const Settings placeholders = PlaceholdersFor(choices.ipType);
  Require(WriteSettingsFile(placeholderPath, placeholders, choices),
          "the placeholder settings file is written");

  const Generated fuzzed = ThroughJob(settingsPath);
  const Generated placeholder = ThroughJob(placeholderPath);
  if (fuzzed.status != 0) {
    Require(fuzzed.printed.empty(), "a refused configuration prints nothing");
    return;
  }
  CheckAccepted(fuzzed, placeholder, loaded, placeholders, choices, caFile);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
#ifdef TAVO_FUZZ_JOB_SCRIPT
  std::fprintf(stderr, "destination_fuzzer: the test script's writer and the client job's\n");
#else
  std::fprintf(stderr, "destination_fuzzer: the test script's writer (no client job built)\n");
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const Workspace &workspace = TheWorkspace();
  const Choices choices = ReadChoices(data[0]);
  const std::vector<std::string_view> fields =
      tavo::fuzz::SplitFields(tavo::fuzz::AsText(data + 1, size - 1), 4);
  const std::string caName(fields[2]);
  const bool absolute = !caName.empty() && caName.front() == '/';
  const Settings settings{std::string(fields[0]), std::string(fields[1]),
                          absolute ? caName : workspace.values + "/" + caName};

  const bool makeable = choices.makeCaFile && !absolute && !caName.empty() &&
                        caName.size() <= kLongestMadeName && caName.find('/') == std::string::npos;
  MadeFile caFile(makeable ? settings.caFile : std::string());

  if (choices.throughJob) {
#ifdef TAVO_FUZZ_JOB_SCRIPT
    FuzzJob(settings, choices, caFile);
#endif
    return 0;
  }
  FuzzScript(settings, choices, caFile);
  return 0;
}
