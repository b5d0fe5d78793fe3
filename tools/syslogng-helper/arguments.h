// The helper's command line: a subcommand and its --name VALUE options.
#ifndef TAVO_SYSLOGNG_HELPER_ARGUMENTS_H
#define TAVO_SYSLOGNG_HELPER_ARGUMENTS_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavo::helper {

// Exit statuses of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The options of one subcommand, each given once as "--name VALUE".
class Options {
 public:
  // Parses `args` (the arguments after the subcommand) against the option
  // names in `known`. False with `error` set on an unknown or repeated option,
  // or one without a value, e.g.
  //   {"--pid", "12"}            -> pid=12
  //   {"--pid"}                  -> "--pid: needs a value"
  //   {"--frob", "1"}            -> "--frob: not an option of this command"
  bool Parse(const std::vector<std::string> &args, const std::vector<std::string> &known,
             std::string *error);

  // The value of option `name` (without the dashes), if it was given.
  [[nodiscard]] std::optional<std::string> Get(const std::string &name) const;

 private:
  std::map<std::string, std::string> values_;
};

// A decimal number from `min` to `max`, digits only: "0012" is 12, "-1",
// "1e3", "" and "12 " are refused.
bool ParseDecimal(const std::string &text, long long min, long long max, long long *value);

}  // namespace tavo::helper

#endif  // TAVO_SYSLOGNG_HELPER_ARGUMENTS_H
