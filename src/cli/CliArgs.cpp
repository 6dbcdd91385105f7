/*
 * Splits a command's words into positionals and named options, recording an error rather than
 * stopping when a value is missing, and makes path arguments absolute.
 */
#include "cli/CliArgs.h"

#include <system_error>

#include "core/Paths.h"

namespace tbm {

CliArgs CliArgs::Parse(const std::vector<std::string>& args, const std::set<std::string>& flags) {
  CliArgs parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is a positional. Flags store an empty value so that Has finds them.
    if (arg.size() > 1 && arg[0] == '-') {
      if (flags.count(arg)) {
        parsed.options[arg].push_back("");
      } else if (i + 1 < args.size()) {
        parsed.options[arg].push_back(args[++i]);
      } else {
        parsed.error = "选项 " + arg + " 缺少参数";
      }
    } else {
      parsed.positionals.push_back(arg);
    }
  }
  return parsed;
}

std::optional<std::string> CliArgs::Value(const std::string& name) const {
  auto it = options.find(name);
  // Repeated options keep every value, and Value gives the last: "-o a -o b" yields "b".
  if (it == options.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::filesystem::path AbsolutePathArg(const std::string& text) { return AbsolutePathOf(PathFromUtf8(text)); }

}  // namespace tbm
