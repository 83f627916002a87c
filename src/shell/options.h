#pragma once
// The command line: -server ADDRESS and the help and error texts.

#include <optional>
#include <span>
#include <string>

namespace shell {

// What the command line asks for.
struct CommandLine {
  enum class Outcome { run, help, error };
  Outcome outcome = Outcome::run;
  std::string server;     // the last -server value; empty when not given
  std::string errorText;  // for help and errors: everything to write to standard error
  int exitCode() const { return outcome == Outcome::error ? 2 : 0; }
};

// The usage text, three lines, with the program name as typed.
std::string usageText(const std::string& programName);

// `args` holds the program name first, then the arguments. Options take one or two dashes and
// "-server value" or "-server=value"; parsing stops at the first non-option, a lone "-" or
// after "--"; the last -server wins.
CommandLine parseCommandLine(std::span<const std::string> args);

}  // namespace shell
