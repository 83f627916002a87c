/*
 * Pins down how text is made readable and harmless for output, at two strengths. Quoting wraps the
 * text in double quotes and escapes quotes, backslashes, broken UTF-8 and unprintable characters;
 * escaping controls adds no quotes and touches far less. The printability checks at the end cover
 * the boundaries that separate a kept character from an escaped one.
 */
#include "core/quote.h"

#include <gtest/gtest.h>

namespace {

struct QuoteCase {
  // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  std::string input;
  std::string expected;
};

class QuoteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, MatchesGoQuoting) {
  EXPECT_EQ(core::quote(GetParam().input), GetParam().expected);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, QuoteTest,
    testing::Values(QuoteCase{"empty", "", R"("")"},
                    QuoteCase{"quoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
                    QuoteCase{"namedEscapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
                    QuoteCase{"otherControlBytes", "\x00\x1f\x7f"s, R"("\x00\x1f\x7f")"},
                    QuoteCase{"printableLettersKept", "Grüße, Δ, 日本 & 😀",
                              R"("Grüße, Δ, 日本 & 😀")"},
                    QuoteCase{"replacementCharacterKept", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
                    QuoteCase{"invalidByte",
                              "a\xff"
                              "b",
                              R"("a\xffb")"},
                    QuoteCase{"truncatedSequence", "a\xc3", R"("a\xc3")"},
                    QuoteCase{"overlong", "\xc0\xaf", R"("\xc0\xaf")"},
                    QuoteCase{"encodedSurrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
                    QuoteCase{"zeroWidthSpace", "a\u200bb", R"("a\u200bb")"},
                    QuoteCase{"noBreakSpace", "\u00a0", R"("\u00a0")"},
                    QuoteCase{"c1Control", "\u0085", R"("\u0085")"},
                    QuoteCase{"lineSeparator", "\u2028", R"("\u2028")"},
                    QuoteCase{"ideographicSpace", "\u3000", R"("\u3000")"},
                    QuoteCase{"privateUse", "\ue000", R"("\ue000")"},
                    QuoteCase{"tagCharacterBeyondBmp", "\U000e0001", R"("\U000e0001")"},
                    QuoteCase{"unassignedLast", "\U0010ffff", R"("\U0010ffff")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EscapeControls, EscapesWhatCouldBreakALineOrReachATerminalAndKeepsTheRest) {
  struct Case {
    std::string text, expected;
  };
  // U+0085 and the no-break space stay here although quoting escapes them, but U+2028 and U+2029
  // are escaped as line breaks. The length 7 is given because the text begins with a NUL byte.
  const Case cases[] = {
      // Ordinary addresses and versions stay as they are, quotes and backslashes included.
      {"https://support.example:8443/pfad?a=1&b=\"x\"\\y",
       "https://support.example:8443/pfad?a=1&b=\"x\"\\y"},
      {"2.4.1-rc1 Größe 😀 \u00a0\u200b\u0085", "2.4.1-rc1 Größe 😀 \u00a0\u200b\u0085"},
      {"a\xff\xc3"
       "b",
       "a\xff\xc3"
       "b"},  // broken UTF-8 is no control character
      {"x\n2026/12/05 09:00:00 forged", "x\\n2026/12/05 09:00:00 forged"},
      {"\r\t\a\b\f\v", "\\r\\t\\a\\b\\f\\v"},
      {std::string("\x00\x1b[2J\x1f\x7f", 7), "\\x00\\x1b[2J\\x1f\\x7f"},
      {"a\u2028b\u2029c", "a\\u2028b\\u2029c"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::escapeControls(c.text), c.expected) << c.text;
}

TEST(IsPrintable, CategoryBoundaries) {
  EXPECT_TRUE(core::isPrintable(U' '));
  EXPECT_TRUE(core::isPrintable(U'~'));
  EXPECT_FALSE(core::isPrintable(0x7F));
  EXPECT_FALSE(core::isPrintable(0xA0));
  EXPECT_TRUE(core::isPrintable(0xA1));
  EXPECT_TRUE(core::isPrintable(0x0301));  // combining mark
  // A surrogate is no character by itself, and 0x110000 is one past the last code point.
  EXPECT_FALSE(core::isPrintable(0xD800));
  EXPECT_FALSE(core::isPrintable(0x110000));
}

}  // namespace
