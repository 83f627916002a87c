/*
 * Checks the ASCII helpers: hex digits to values and back, and case-insensitive comparison that
 * leaves bytes beyond ASCII alone.
 */
#include "core/ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(Ascii, HexDigitValues) {
  struct Case {
    char digit;
    int value;
  };
  // Besides the ends of the valid ranges, the table takes their direct neighbours: "/" and ":"
  // around the digits, "@" and "G" around A to F, "`" and "g" around a to f. The byte 0xC3 is
  // negative where char is signed and must still give -1.
  const Case cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},   {'A', 10},
                        {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},   {':', -1},
                        {'@', -1}, {'`', -1}, {' ', -1}, {'\xc3', -1}};
  for (const Case& c : cases) EXPECT_EQ(core::hexDigitValue(c.digit), c.value) << c.digit;
}

TEST(Ascii, AppendsBytesAsTwoHexDigits) {
  std::string out;
  // Each call adds to what is there and keeps the leading zero: 0x0f gives "0f", not "f".
  for (const unsigned char byte : {0x00, 0x0f, 0xa5, 0xff}) core::appendHexByte(out, byte, false);
  EXPECT_EQ(out, "000fa5ff");
  out.clear();
  for (const unsigned char byte : {0x00, 0x0f, 0xa5, 0xff}) core::appendHexByte(out, byte, true);
  EXPECT_EQ(out, "000FA5FF");
}

// Only the ASCII letters are folded: bytes beyond ASCII must match exactly, so "Ä" and "ä" (and
// the Kelvin sign and "k") differ.
TEST(Ascii, ComparesIgnoringTheCaseOfAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Encoding", "content-encoding", true},
      {"HTTP/1.1", "http/1.1", true},
      {"", "", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"\xc3\x84", "\xc3\xa4", false},  // Ä, ä
      {"\xe2\x84\xaa", "k", false},     // Kelvin sign
      {"[", "{", false},                // 0x5B and 0x7B differ by the case bit too
      {"@", "`", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
    // Swapping the arguments must not change the answer, also when one text is only the beginning
    // of the other.
    EXPECT_EQ(core::equalsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " ~ " << c.a;
  }
  EXPECT_EQ(core::asciiLowered("MiXeD \xc3\x84 1-Z"), "mixed \xc3\x84 1-z");
}

TEST(Ascii, StartsWithIgnoringCase) {
  EXPECT_TRUE(core::startsWithIgnoringAsciiCase("Content-Encoding: gzip", "content-encoding:"));
  EXPECT_TRUE(core::startsWithIgnoringAsciiCase("HTTP/2 200", "http/"));
  // The text is shorter than the prefix, so it cannot match although all its letters do.
  EXPECT_FALSE(core::startsWithIgnoringAsciiCase("HTTP", "http/"));
  EXPECT_FALSE(core::startsWithIgnoringAsciiCase("xhttp/", "http/"));
  EXPECT_TRUE(core::startsWithIgnoringAsciiCase("anything", ""));
}

}  // namespace
