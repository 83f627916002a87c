// The command line the update starts the new version with: every argument must come back
// unchanged through the system's own parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/win32_win.h"

namespace {

using CommandLineToArgvW = LPWSTR*(WINAPI*)(LPCWSTR, int*);

std::vector<std::string> parsedBySystem(const std::string& commandLine) {
  static const auto parse =
      core::win::systemFunction<CommandLineToArgvW>(L"shell32.dll", "CommandLineToArgvW");
  EXPECT_NE(parse, nullptr);
  const core::Result<std::wstring> wide = core::win::toWide(commandLine);
  EXPECT_TRUE(wide.ok());
  if (!parse || !wide) return {};
  int count = 0;
  LPWSTR* argv = parse(wide->c_str(), &count);
  EXPECT_NE(argv, nullptr);
  if (argv == nullptr) return {};
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(core::win::fromWide(argv[i]));
  LocalFree(argv);
  return out;
}

TEST(UpdateCommandLine, NastyArgumentsRoundTripThroughCommandLineToArgvW) {
  const std::vector<std::string> nasty = {
      "-server",
      "https://techniker.example/pfad mit blank",
      "",
      " ",
      "\"",
      "\"\"",
      "say \"hi\"",
      "trailing\\",
      "trailing blank\\",
      "two trailing\\\\",
      "\\\\server\\share\\",
      "a\\\\\"b",
      "\\\"",
      "tab\there",
      "line\nbreak",
      "ümlaut €",
      "%PATH%",
      "^&|<>",
  };
  // Each argument alone after a program path with blanks, and all of them together.
  const std::string program = "C:\\Program Files\\Vesk\\vesktech.exe";
  for (const std::string& argument : nasty) {
    SCOPED_TRACE(argument);
    const std::vector<std::string> args = {program, argument};
    EXPECT_EQ(parsedBySystem(core::windowsCommandLine(args)), args);
  }
  std::vector<std::string> all = {program};
  all.insert(all.end(), nasty.begin(), nasty.end());
  EXPECT_EQ(parsedBySystem(core::windowsCommandLine(all)), all);
}

}  // namespace
