// Parsing the tool's command line into an Invocation.
#include "options.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "syslogng/filter_names.h"
#include "syslogng/settings_check.h"

namespace tavo::tool {
namespace {

// A port: decimal digits only, 1..65535 (leading zeros allowed), as the
// scripts take it.
bool ParsePort(const std::string &text, int *port) {
  // `port` is written only on success, so a refused text leaves the caller's value alone.
  const std::optional<int> number = syslogng::PortNumber(text);
  if (!number) {
    return false;
  }
  *port = *number;
  return true;
}

// This and IsSeverityName fix the filter kind, which gives CheckNames a test that takes just the
// name.
bool IsFacilityName(const std::string &name) {
  return syslogng::IsFilterName(syslogng::FilterKind::kFacility, name);
}

bool IsSeverityName(const std::string &name) {
  return syslogng::IsFilterName(syslogng::FilterKind::kSeverity, name);
}

// Checks every comma-separated name of `list` with `known`; an empty list is
// allowed (no filter). On failure `bad` is the first unknown name.
template <typename Known>
bool CheckNames(const std::string &list, Known known, std::string *bad) {
  if (list.empty()) {
    return true;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = list.find(',', start);
    // For "kern,mail" the first round takes 4 characters from 0, the second starts at 5 and, with
    // no comma left, takes the rest. Two commas in a row, or one at the end, pass an empty name to
    // `known`.
    const std::string name = list.substr(start, end == std::string::npos ? end : end - start);
    if (!known(name)) {
      *bad = name;
      return false;
    }
    if (end == std::string::npos) {
      return true;
    }
    start = end + 1;
  }
}

bool ParseCommand(const std::string &word, Command *command) {
  struct Entry {
    const char *name;
    Command command;
  };
  // The size must match the number of entries: a larger one would leave an entry with a null name,
  // which the comparison below cannot take.
  constexpr std::array<Entry, 8> kCommands = {{{"show", Command::kShow},
                                               {"set", Command::kSet},
                                               {"test", Command::kTest},
                                               {"explain", Command::kExplain},
                                               {"apply", Command::kApply},
                                               {"service", Command::kService},
                                               {"status", Command::kStatus},
                                               {"help", Command::kHelp}}};
  const auto *found = std::find_if(kCommands.begin(), kCommands.end(),
                                   [&word](const Entry &entry) { return word == entry.name; });
  if (found == kCommands.end()) {
    return false;
  }
  *command = found->command;
  return true;
}

// Used for the first argument only. A later "help" is an ordinary positional argument, while
// --help and -h are recognised in Run's loop.
bool IsHelpWord(const std::string &word) {
  return word == "--help" || word == "-h" || word == "help";
}

// What the options seen so far say about transport and TLS, to catch an
// option and its opposite on one command line.
struct Seen {
  // Overrides keeps only the last choice, so the conflict needs a mark for each option. Repeating
  // the same option is no conflict.
  bool tcp = false;
  bool udp = false;
  bool tls = false;
  bool noTls = false;
};

// Parses one command line in one Run: options go into the overrides as they are met, positional
// arguments are collected, and Finish judges those once the command and all options are known. It
// refers to the caller's objects, which must outlive it, and is meant for a single run because
// `seen_` is not reset.
class Parser {
 public:
  Parser(const std::vector<std::string> &args, Invocation *invocation, std::string *error)
      : args_(args), invocation_(invocation), error_(error) {}

  int Run() {
    if (args_.empty()) {
      return Fail("no command given (try --help)");
    }
    if (IsHelpWord(args_[0])) {
      invocation_->command = Command::kHelp;
      return kExitOk;
    }
    if (!ParseCommand(args_[0], &invocation_->command)) {
      return Fail("'" + args_[0] + "' is not a command (try --help)");
    }
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args_.size(); ++i) {
      const std::string &arg = args_[i];
      // The empty test protects `arg[0]` and makes an empty argument positional. A lone "-" counts
      // as an option and is refused as unknown.
      if (optionsEnded || arg.empty() || arg[0] != '-') {
        positional.push_back(arg);
      } else if (arg == "--") {
        optionsEnded = true;
      } else if (arg == "--help" || arg == "-h") {
        // Help returns before Finish, so a missing FILE does not matter. Errors further left still
        // win: "set --port abc --help" fails on the port, "set --help --port abc" asks for help.
        invocation_->command = Command::kHelp;
        return kExitOk;
      } else if (const int status = Option(&i); status != kExitOk) {
        return status;
      }
    }
    return Finish(positional);
  }

 private:
  // Returns the usage status, so that a caller can record the message and leave in one statement.
  int Fail(const std::string &message) {
    *error_ = message;
    return kExitUsage;
  }

  // One option at args_[*index]; a value in the next argument moves *index.
  int Option(std::size_t *index) {
    std::string name = args_[*index];
    std::optional<std::string> value;
    // Only the first '=' separates, so "--ca=/a=b" gives the value "/a=b". The optional keeps
    // "--server=" (an empty value) apart from "--server" (the value is the next argument).
    const std::size_t equals = name.find('=');
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (IsFlag(name)) {
      if (value) {
        return Fail(name + ": takes no value");
      }
      return Flag(name);
    }
    if (!TakesValue(name)) {
      return Fail(name + ": unknown option");
    }
    if (!value) {
      if (*index + 1 >= args_.size()) {
        return Fail(name + ": needs a value");
      }
      // The next argument is taken whatever it looks like: "--server --tcp" sets the server to
      // "--tcp". Moving the caller's index keeps Run from reading the value again as an argument.
      value = args_[++*index];
    }
    return Valued(name, *value);
  }

  static bool IsFlag(const std::string &name) {
    return name == "--tcp" || name == "--udp" || name == "--tls" || name == "--no-tls";
  }

  // Every name accepted here needs its own branch in Valued, whose last `else` stores anything
  // left as severities. IsFlag and Flag depend on each other in the same way, with --tls and
  // --no-tls in the last branch.
  static bool TakesValue(const std::string &name) {
    return name == "--server" || name == "--port" || name == "--ca" || name == "--format" ||
           name == "--facilities" || name == "--severities";
  }

  int Flag(const std::string &name) {
    Overrides &o = invocation_->overrides;
    if (name == "--tcp" || name == "--udp") {
      (name == "--tcp" ? seen_.tcp : seen_.udp) = true;
      // The mark is set before this test, so the second of two opposite options fails, in
      // whichever order they come.
      if (seen_.tcp && seen_.udp) {
        return Fail("--tcp and --udp: choose one transport");
      }
      o.transMode = name == "--tcp" ? 0 : 1;
    } else {
      (name == "--tls" ? seen_.tls : seen_.noTls) = true;
      if (seen_.tls && seen_.noTls) {
        return Fail("--tls and --no-tls: choose one");
      }
      o.ssl = name == "--tls" ? 1 : 0;
    }
    return kExitOk;
  }

  int Valued(const std::string &name, const std::string &value) {
    Overrides &o = invocation_->overrides;
    std::string bad;
    if (name == "--server") {
      // The server and the CA path are stored as given, even when empty; no check is made on them
      // here.
      o.server = value;
    } else if (name == "--ca") {
      o.ca = value;
    } else if (name == "--port") {
      int port = 0;
      if (!ParsePort(value, &port)) {
        return Fail("--port: '" + value + "' is not a port number (1-65535)");
      }
      o.port = port;
    } else if (name == "--format") {
      if (value != "bsd" && value != "ietf") {
        return Fail("--format: '" + value + "' is not a format (bsd or ietf)");
      }
      o.format = value == "ietf" ? 1 : 0;
    } else if (name == "--facilities") {
      if (!CheckNames(value, IsFacilityName, &bad)) {
        return Fail("--facilities: '" + bad + "' is not a facility name (kern, user, mail, " +
                    "daemon, auth, syslog, lpr, news, uucp, cron, authpriv, ftp, ntp, " +
                    "security, console, solaris-cron, local0..local7)");
      }
      // An empty list is stored too. It then counts as given, unlike an option that was left out.
      o.facilities = value;
    } else {
      if (!CheckNames(value, IsSeverityName, &bad)) {
        return Fail("--severities: '" + bad + "' is not a severity name (emerg, alert, crit, " +
                    "err, warning, notice, info, debug)");
      }
      o.severities = value;
    }
    return kExitOk;
  }

  static bool HasOverrides(const Overrides &o) {
    // This asks whether a value is present, not what it is: --tcp stores 0 and still counts as an
    // option.
    return o.server || o.port || o.transMode || o.ssl || o.ca || o.format || o.facilities ||
           o.severities;
  }

  // The command's positional arguments: FILE, or the service action.
  int Finish(const std::vector<std::string> &positional) {
    const Command command = invocation_->command;
    const std::string &word = args_[0];
    // This waits until all arguments are read, because options may stand before or after the
    // positional ones.
    if ((command == Command::kShow || command == Command::kService) &&
        HasOverrides(invocation_->overrides)) {
      return Fail(word + ": takes no options");
    }
    if (command == Command::kService) {
      return ServiceArgument(positional);
    }
    if (command == Command::kStatus) {
      return StatusArguments(positional);
    }
    // The other commands that get this far, test and explain, may go without a file; `file` then
    // stays unset.
    const bool fileNeeded =
        command == Command::kShow || command == Command::kSet || command == Command::kApply;
    if (positional.size() > 1) {
      return Fail("'" + positional[1] + "': unexpected argument");
    }
    if (positional.empty()) {
      return fileNeeded ? Fail(word + ": needs a settings FILE") : kExitOk;
    }
    invocation_->file = positional[0];
    return kExitOk;
  }

  // status takes nothing: it reads the job's own settings file.
  int StatusArguments(const std::vector<std::string> &positional) {
    if (HasOverrides(invocation_->overrides)) {
      return Fail("status: takes no options");
    }
    if (!positional.empty()) {
      return Fail("'" + positional[0] + "': unexpected argument");
    }
    return kExitOk;
  }

  int ServiceArgument(const std::vector<std::string> &positional) {
    // With no action the message lists the choices; with several it names the second argument, the
    // first one too many.
    if (positional.size() != 1) {
      return Fail(positional.empty() ? "service: needs start, stop or restart"
                                     : "'" + positional[1] + "': unexpected argument");
    }
    const std::string &action = positional[0];
    if (action == "start") {
      invocation_->service = ServiceAction::kStart;
    } else if (action == "stop") {
      invocation_->service = ServiceAction::kStop;
    } else if (action == "restart") {
      invocation_->service = ServiceAction::kRestart;
    } else {
      return Fail("service: '" + action + "' is not start, stop or restart");
    }
    return kExitOk;
  }

  const std::vector<std::string> &args_;
  Invocation *invocation_;
  std::string *error_;
  Seen seen_;
};

}  // namespace

// Everything from an earlier use of `invocation` is cleared first. After a failure it may hold the
// command and the options read up to the error, so use it only when the result is kExitOk.
int ParseArguments(const std::vector<std::string> &args, Invocation *invocation,
                   std::string *error) {
  *invocation = Invocation{};
  return Parser(args, invocation, error).Run();
}

}  // namespace tavo::tool
