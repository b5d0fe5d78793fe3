/*
 * Turns a subcommand's argument list into a name-to-value map for later lookup, and reads
 * range-checked decimal numbers out of text such as those values.
 */
#include "arguments.h"

#include <algorithm>

namespace tavo::helper {

bool Options::Parse(const std::vector<std::string> &args, const std::vector<std::string> &known,
                    std::string *error) {
  values_.clear();
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string &option = args[i];
    // An argument without the leading dashes becomes the empty name, which the search below
    // refuses as long as `known` holds no empty string.
    const std::string name = option.rfind("--", 0) == 0 ? option.substr(2) : std::string();
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      *error = option + ": not an option of this command";
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = option + ": needs a value";
      return false;
    }
    if (!values_.emplace(name, args[i + 1]).second) {
      *error = option + ": given twice";
      return false;
    }
  }
  return true;
}

std::optional<std::string> Options::Get(const std::string &name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) {
    return std::nullopt;
  }
  return found->second;
}

bool ParseDecimal(const std::string &text, long long min, long long max, long long *value) {
  // Eighteen digits at most stay below the long long limit of about 9.2e18, so stoll cannot throw;
  // leading zeros count towards the eighteen.
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const long long parsed = std::stoll(text);
  if (parsed < min || parsed > max) {
    return false;
  }
  *value = parsed;
  return true;
}

}  // namespace tavo::helper
