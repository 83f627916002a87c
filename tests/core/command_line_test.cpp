/*
 * Checks how arguments are quoted and joined into one Windows command line.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(WindowsCommandLine, QuotesOnlyWhereTheParserNeedsIt) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  // Backslashes are doubled only before a quote, including the closing one: `C:\my dir\` ends in
  // two, while unquoted `C:\dir\` stays as it is. In `a\\"b` two become four, plus one for the
  // quote.
  const Case cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(back\\slash)", R"(back\\slash)"},
      {R"(\")", R"("\\\"")"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(core::quoteWindowsArgument(c.argument), c.quoted) << c.argument;
  const std::vector<std::string> args = {"C:\\Program Files\\x.exe", "-server", "", "a b"};
  EXPECT_EQ(core::windowsCommandLine(args), R"("C:\Program Files\x.exe" -server "" "a b")");
}

}  // namespace
