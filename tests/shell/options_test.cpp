/*
 * Feeds tables of argument lists to the command-line parser and compares the outcome, server,
 * error text and exit code it gives back. The lists go through parse(), which puts the program
 * name "prog" in front, and kUsage holds that same name, so the two must change together. A run or
 * a help request exits with 0, an error with 2.
 */
#include "shell/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Outcome = shell::CommandLine::Outcome;

const std::string kUsage =
    "Usage of prog:\n"
    "  -server string\n"
    "    \tServer-Adresse (wird gespeichert)\n";

// The list is taken by value, so the insertion leaves the caller's table row as it was for the
// failure message.
shell::CommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "prog");
  return shell::parseCommandLine(args);
}

TEST(Options, ServerValueForms) {
  struct Case {
    std::vector<std::string> args;
    std::string server;
  };
  const Case cases[] = {
      {{}, ""},
      {{"-server", "https://a"}, "https://a"},
      {{"--server", "https://a"}, "https://a"},
      {{"-server=https://a"}, "https://a"},
      {{"--server=https://a=b"}, "https://a=b"},
      {{"-server="}, ""},
      {{"-server", "-h"}, "-h"},  // a value that looks like an option
      {{"-server", "a", "-server", "b"}, "b"},
      {{"x", "-server", "a"}, ""},  // a non-option ends parsing
      {{"-", "-server", "a"}, ""},
      {{"--", "-server", "a"}, ""},
      {{"-server", "a", "--", "-bogus"}, "a"},
      {{"-server", "a", "rest", "-bogus"}, "a"},
  };
  for (const Case& c : cases) {
    const shell::CommandLine result = parse(c.args);
    EXPECT_EQ(result.outcome, Outcome::run) << testing::PrintToString(c.args);
    EXPECT_EQ(result.server, c.server) << testing::PrintToString(c.args);
    EXPECT_EQ(result.exitCode(), 0);
  }
}

TEST(Options, HelpWritesUsageAndExitsZero) {
  // The value in "-help=1" makes no difference to the result.
  for (const char* arg : {"-h", "--h", "-help", "--help", "-help=1"}) {
    const shell::CommandLine result = parse({arg});
    EXPECT_EQ(result.outcome, Outcome::help) << arg;
    EXPECT_EQ(result.errorText, kUsage) << arg;
    EXPECT_EQ(result.exitCode(), 0);
  }
}

TEST(Options, ErrorsNameTheProblemThenShowUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Messages name the option with one dash and without its value, so "--Server=x" is reported as
  // "-Server", while syntax errors quote the argument whole. The first problem ends parsing: in
  // the last row the missing value of "-server" goes unreported.
  const Case cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--Server=x"}, "flag provided but not defined: -Server"},
      {{"-server"}, "flag needs an argument: -server"},
      {{"-server", "a", "--server"}, "flag needs an argument: -server"},
      {{"---server", "x"}, "bad flag syntax: ---server"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-bogus", "-server"}, "flag provided but not defined: -bogus"},
  };
  for (const Case& c : cases) {
    const shell::CommandLine result = parse(c.args);
    EXPECT_EQ(result.outcome, Outcome::error) << testing::PrintToString(c.args);
    EXPECT_EQ(result.errorText, c.message + "\n" + kUsage) << testing::PrintToString(c.args);
    EXPECT_EQ(result.exitCode(), 2);
  }
}

TEST(Options, UsageNamesTheProgramAsTyped) {
  EXPECT_EQ(shell::usageText("C:\\Tools\\vesktech.exe"),
            "Usage of C:\\Tools\\vesktech.exe:\n  -server string\n    \tServer-Adresse (wird "
            "gespeichert)\n");
}

}  // namespace
