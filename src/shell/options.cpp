/*
 * Reads the arguments from left to right into a CommandLine. The scan stops at the first error,
 * help request or argument that is no option. Help and errors both leave their text in errorText,
 * so the outcome tells them apart.
 */
#include "shell/options.h"

#include "core/format.h"

namespace shell {

std::string usageText(const std::string& programName) {
  return core::format("Usage of %s:\n", programName) +
         "  -server string\n"
         "    \tServer-Adresse (wird gespeichert)\n";
}

CommandLine parseCommandLine(std::span<const std::string> args) {
  CommandLine result;
  const std::string programName = args.empty() ? std::string() : args[0];
  const auto fail = [&](std::string message) {
    result.outcome = CommandLine::Outcome::error;
    result.errorText = message + "\n" + usageText(programName);
    return result;
  };

  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options and is consumed
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(core::format("bad flag syntax: %s", arg));
    }
    std::optional<std::string> value;
    // Only the first '=' splits: "--server=a=b" gives the value "a=b", and "-server=" an empty one
    // that still counts as given.
    if (const size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (name != "server") {
      if (name == "h" || name == "help") {
        result.outcome = CommandLine::Outcome::help;
        result.errorText = usageText(programName);
        return result;
      }
      return fail(core::format("flag provided but not defined: -%s", name));
    }
    if (!value) {
      if (i + 1 == args.size()) return fail(core::format("flag needs an argument: -%s", name));
      // The next argument is taken whatever it looks like, even with a leading '-'; advancing i
      // keeps it from being read again as an option.
      value = args[++i];
    }
    result.server = *value;
  }
  return result;
}

}  // namespace shell
