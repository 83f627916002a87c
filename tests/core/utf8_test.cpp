#include "core/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, ConvertsToUtf16AndBack) {
  const std::string text = "Grüße 😀 \U0010FFFD";
  const core::Result<std::u16string> wide = core::utf8ToUtf16(text);
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(*wide, u"Grüße 😀 \U0010FFFD");
  EXPECT_EQ(core::utf16ToUtf8(*wide), text);
}

TEST(Utf8, TextHoldingNulCannotBeConverted) {
  EXPECT_FALSE(core::utf8ToUtf16(std::string("a\0b", 3)).ok());
}

TEST(Utf8, BrokenInputBecomesReplacementCharacters) {
  EXPECT_EQ(core::utf8ToUtf16Lossy("a\xff\xed\xa0\x80z"), u"a\uFFFD\uFFFD\uFFFD\uFFFDz");
  const char16_t loneHigh[] = {u'x', 0xD800, u'y', 0};
  EXPECT_EQ(core::utf16ToUtf8(loneHigh), "x\uFFFDy");
  const char16_t loneLow[] = {0xDC00, 0};
  EXPECT_EQ(core::utf16ToUtf8(loneLow), "\uFFFD");
}

TEST(Utf8, DecodeRuneRejectsWhatUtf8Forbids) {
  struct Case {
    std::string bytes;
    bool valid;
    int width;
  };
  const Case cases[] = {
      {"\x41", true, 1},
      {"\xc3\xa4", true, 2},
      {"\xe2\x82\xac", true, 3},
      {"\xf4\x8f\xbf\xbf", true, 4},
      {"\xf4\x90\x80\x80", false, 1},
      {"\xe0\x80\xaf", false, 1},
      {"\xc1\xbf", false, 1},
      {"\x80", false, 1},
      {"\xe2\x82", false, 1},
  };
  for (const Case& c : cases) {
    const core::DecodedRune r = core::decodeRune(c.bytes);
    EXPECT_EQ(r.valid, c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.width, c.width) << testing::PrintToString(c.bytes);
  }
}

}  // namespace

namespace {

// Names the system keeps as UTF-16 need not be valid: an unpaired surrogate is kept as a
// three-byte sequence of its own on the way to UTF-8 and becomes the same unit on the way back.
TEST(Utf8, UnpairedSurrogatesSurviveTheWayThereAndBack) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {u"plain.txt", "plain.txt"},
      {u"Grüße 😀", "Grüße 😀"},
      {std::u16string{u'a', char16_t(0xD800), u'b'},
       "a\xed\xa0\x80"
       "b"},
      {std::u16string{char16_t(0xDC00)}, "\xed\xb0\x80"},
      {std::u16string{char16_t(0xDBFF)}, "\xed\xaf\xbf"},
      // A low surrogate before a high one is no pair: each is kept alone.
      {std::u16string{char16_t(0xDC01), char16_t(0xD801)}, "\xed\xb0\x81\xed\xa0\x81"},
      // A high surrogate at the end, after a valid pair.
      {std::u16string{char16_t(0xD83D), char16_t(0xDE00), char16_t(0xD83D)},
       "\xf0\x9f\x98\x80\xed\xa0\xbd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::utf16ToUtf8KeepingSurrogates(c.utf16), c.utf8) << c.utf8;
    EXPECT_EQ(core::utf8ToUtf16KeepingSurrogates(c.utf8), c.utf16) << c.utf8;
  }
}

TEST(Utf8, KeepingSurrogatesStillReplacesOtherBrokenBytes) {
  // Truncated surrogate sequence, a stray continuation byte, an overlong form.
  EXPECT_EQ(core::utf8ToUtf16KeepingSurrogates("\xed\xa0"), u"\uFFFD\uFFFD");
  EXPECT_EQ(core::utf8ToUtf16KeepingSurrogates("x\x80y"), u"x\uFFFDy");
  EXPECT_EQ(core::utf8ToUtf16KeepingSurrogates("\xc0\xaf"), u"\uFFFD\uFFFD");
}

}  // namespace
