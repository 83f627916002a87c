/*
 * Tests decodeBase64 for the decoded bytes and for the exact input position named in its errors. A
 * second decoder, referenceDecode, follows the same rules in a simple way; both answer with either
 * the bytes or "error N", so results compare as plain strings. A fixed table checks the two of
 * them, random texts then compare them with each other, and a long text encoded in the test covers
 * the round trip.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// A plain decoder written independently of the program's one (no table, no eight-at-a-time
// path), group by group with the same rules, error positions included.
std::string referenceDecode(const std::string& src) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto fail = [](std::size_t at) { return "error " + std::to_string(at); };
  const auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
  std::string out;
  std::size_t si = 0;
  while (si < src.size()) {
    unsigned values[4] = {0, 0, 0, 0};
    int have = 0;
    bool padded = false;
    while (have < 4) {
      if (si == src.size()) {
        if (have == 0) return out;
        // Goes back by the characters collected, not by line breaks skipped: "QUJDQ" gives 5 - 1 =
        // 4, while "Q\nQ" gives 3 - 2 = 1, which is the break and not the group's start.
        return fail(si - have);
      }
      const char c = src[si++];
      if (isBreak(c)) continue;
      const std::size_t pos = alphabet.find(c);
      if (pos != std::string::npos) {
        values[have++] = static_cast<unsigned>(pos);
        continue;
      }
      // Padding needs at least two characters before it, since one carries only six bits. The
      // index has already moved past the character, hence the minus one.
      if (c != '=' || have < 2) return fail(si - 1);
      // Two characters need a second "=", with line breaks allowed between. "QQ=" fails at the
      // end, 3; "QQ=A" fails at the first "=", 2.
      if (have == 2) {
        while (si < src.size() && isBreak(src[si])) ++si;
        if (si == src.size()) return fail(src.size());
        if (src[si] != '=') return fail(si - 1);
        ++si;
      }
      while (si < src.size() && isBreak(src[si])) ++si;
      // Only line breaks may follow the padding, so "QQ==QQ==" fails at 4.
      if (si < src.size()) return fail(si);
      padded = true;
      break;
    }
    // Four six-bit values make 24 bits; places not filled count as zero. "QUI=" has 16, 20 and 8,
    // giving 0x414200, the bytes "A", "B" and a zero.
    const unsigned bits = values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3];
    const char bytes[3] = {static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
                           static_cast<char>(bits)};
    // A padded group yields one byte less than it has characters: two give one byte, three give
    // two. This drops the zero bytes that come from the padding.
    out.append(bytes, static_cast<std::size_t>(padded ? have - 1 : 3));
  }
  return out;
}

std::string programDecode(const std::string& src) {
  core::Result<std::string> decoded = core::decodeBase64(src);
  if (decoded) return *decoded;
  // Removing the fixed wording leaves the position alone, in the form referenceDecode uses.
  const std::string prefix = "illegal base64 data at input byte ";
  const std::string& message = decoded.error().message();
  EXPECT_EQ(message.substr(0, prefix.size()), prefix) << src;
  return "error " + message.substr(prefix.size());
}

TEST(Base64, DecodesAndRejectsWithExactPositions) {
  struct Case {
    std::string input;
    std::string expected;  // the bytes, or "error N"
  };
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDREVGR0g=", "ABCDEFGH"},
      {"QUJD\r\nRA==", "ABCD"},
      {"\r\nQ\nQ\n=\r=\n", "A"},
      {"\n", ""},
      {"QR==", "A"},   // leftover low bits are not checked
      {"QUJ=", "AB"},  // likewise
      {"AAECAwQF/+8=", std::string("\x00\x01\x02\x03\x04\x05\xff\xef", 8)},
      {"Q", "error 0"},
      {"QQ", "error 0"},
      {"QUJ", "error 0"},
      {"Q\n", "error 1"},
      {"Q\nQ", "error 1"},
      {"QUJDQ", "error 4"},
      {"QQ=", "error 3"},
      {"QQ=A", "error 2"},
      {"QQ=\n", "error 4"},
      {"=QQQ", "error 0"},
      {"Q=QQ", "error 1"},
      {"QUI==", "error 4"},
      {"QQ==QQ==", "error 4"},
      {"QUI=x", "error 4"},
      {"QU-D", "error 2"},      // the URL-safe alphabet is not accepted
      {"QUJD_w==", "error 4"},  // likewise
      {"QUJD QQ==", "error 4"},
      {"QUJDREVG\tR0g=", "error 8"},
      {"QUJDREVGR0hJ\x80KL", "error 12"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(programDecode(c.input), c.expected) << "input: " << c.input;
    // The reference has to pass the same table, otherwise agreeing with it on random texts would
    // prove little.
    EXPECT_EQ(referenceDecode(c.input), c.expected) << "reference, input: " << c.input;
  }
}

TEST(Base64, AgreesWithTheReferenceOnRandomTexts) {
  // Mostly valid characters with a sprinkling of breaks, padding and strangers, so that both
  // the fast path and every error branch are reached.
  const std::string pool = "QUJDRAw+/QUJDRAw+/QUJDRAw+/\n\r==-_ ";
  // The seed is fixed, so a failing text turns up again in the next run.
  std::mt19937 random(20261215);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 40, ' ');
    for (char& c : text) c = pool[random() % pool.size()];
    ASSERT_EQ(programDecode(text), referenceDecode(text)) << "input: " << text;
  }
}

TEST(Base64, RoundTripsEveryByteValueInLongTexts) {
  std::string bytes;
  // 3002 bytes leave two over after the last full group, so the text ends in one "=". Since 7 and
  // 256 share no factor, any 256 bytes in a row hold each value once.
  for (int i = 0; i < 3 * 1000 + 2; ++i) bytes += static_cast<char>(i * 7 % 256);
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    encoded += alphabet[v >> 18 & 63];
    encoded += alphabet[v >> 12 & 63];
    encoded += i + 1 < bytes.size() ? alphabet[v >> 6 & 63] : '=';
    encoded += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    // True after every 19th group (i = 54, 111, ...): 19 groups of four characters are 76.
    if (i % 57 == 54) encoded += "\r\n";  // lines of 76 characters, as mail writes them
  }
  EXPECT_EQ(programDecode(encoded), bytes);
}

}  // namespace
