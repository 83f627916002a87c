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
