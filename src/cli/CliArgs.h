#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tbm {

// Arguments of one command: positionals in order, options by name ("-o", "--pin-file").
// Options named in `flags` take no value; every other option takes the next argument.
struct CliArgs {
  std::vector<std::string> positionals;
  std::map<std::string, std::vector<std::string>> options;
  std::string error;  // set when the arguments could not be read

  static CliArgs Parse(const std::vector<std::string>& args, const std::set<std::string>& flags);
  bool Has(const std::string& name) const { return options.count(name) > 0; }
  std::optional<std::string> Value(const std::string& name) const;
};

// A path given on the command line, made absolute (UTF-8 text in).
std::filesystem::path AbsolutePathArg(const std::string& text);

}  // namespace tbm
