/*
 * Checks the signing of update documents: which text is signed, which signatures verify, and how
 * strictly key, release number and DER signature are parsed. The verifying cases use fixed
 * signatures made outside the program, so the text built by signedDocumentText must stay the same
 * to the byte or they fail. The refused inputs are mostly derived from good ones by a single
 * change, using base64Of to encode altered bytes again, so that each tests one rule.
 */
#include "update/document_signature.h"

#include <gtest/gtest.h>

#include "core/base64.h"

namespace update {
namespace {

// A test key pair's public half (the private half is not kept); the signatures below were made
// with `openssl dgst -sha256 -sign` over the texts named beside them.
constexpr char kKey[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEwmcsSadnUF0sitNJUeQ8kVNzJT37\n"
    "dfh8oyZDlWVvcAOxuJv8QPQUy1MGEd8dNErQHluu+q6nhtryHHjNJRWv1w==";
// SHA-256 of "new program".
constexpr char kSha[] = "bed48b44066883c10714d14715a668ac482884f8aaf10d84bce58c6b88ffa8a9";
// Held as text because its digits go into the signed text as they are.
constexpr char kRelease[] = "1767312000";
// "linux-x86_64\n2.0\n<kSha>\n1767312000\n"
constexpr char kLinuxSignature[] =
    "MEYCIQD3yRM5h8tE5OxBMtVBzzBWNeV06CO8+qToe+uffC9KgAIhAPzGJpV7IVWfX0EH6aT2xaC/pcfi0olJUfEq7VTB"
    "o4Kw";
// "windows-x64\n2.0\n<kSha>\n1767312000\n"
constexpr char kWindowsSignature[] =
    "MEUCIAtkrmyHx22oPL/jrIMMKmiwZaEpwr/RcNLq7YG16sdvAiEApVFDZCPiLl7ohjApmxhbcwZk/Rra85OFkz9DuGvi"
    "2Aw=";

std::string upper(std::string text) {
  // The cast to unsigned char is needed since std::toupper is undefined for negative values, which
  // a plain char may hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Encodes three bytes at a time into four characters, without line breaks. A short last group is
// filled with zero bits and padded: the single byte "M" (0x4D) gives indexes 19 and 16, so "TQ==".
std::string base64Of(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned value = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      value = (value << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      // A group of n bytes fills n + 1 characters: one byte leaves two '=', two bytes leave one,
      // three leave none.
      out += j <= n ? kAlphabet[(value >> (18 - 6 * j)) & 63] : '=';
    }
  }
  return out;
}

// One bit of the signature's s changed, the encoding left valid.
std::string flippedSignature(const char* base64) {
  std::string der = core::decodeBase64(base64).value();
  // The last byte is the lowest of s, so neither the lengths nor the leading bytes of the encoding
  // change. The refusal then comes from the signature check and not from the parser.
  der.back() = static_cast<char>(der.back() ^ 1);
  return base64Of(der);
}

TEST(DocumentSignature, OnlyTheSignatureOfThisPlatformVersionAndHashVerifies) {
  const P256PublicKey key = parseUpdateKey(kKey).value();
  struct Row {
    const char* name;
    const char* platform;
    const char* version;
    std::string sha;
    const char* release;
    std::string signature;
    bool valid;
  };
  const std::string sha = kSha;
  // Both platforms sign the same version, hash and release, so the two crossed rows can fail only
  // through the platform line. The other refused rows change one field each and keep the rest
  // valid.
  const Row rows[] = {
      {"Linux", "linux-x86_64", "2.0", sha, kRelease, kLinuxSignature, true},
      {"Windows", "windows-x64", "2.0", sha, kRelease, kWindowsSignature, true},
      // The text signed holds the hash in lower case, whatever the document's case.
      {"upper-case hash", "linux-x86_64", "2.0", upper(sha), kRelease, kLinuxSignature, true},
      {"a Windows document on Linux", "linux-x86_64", "2.0", sha, kRelease, kWindowsSignature,
       false},
      {"a Linux document on Windows", "windows-x64", "2.0", sha, kRelease, kLinuxSignature, false},
      {"another version", "linux-x86_64", "2.1", sha, kRelease, kLinuxSignature, false},
      {"another hash", "linux-x86_64", "2.0", std::string(64, '0'), kRelease, kLinuxSignature,
       false},
      {"another release", "linux-x86_64", "2.0", sha, "1767312001", kLinuxSignature, false},
      {"no release", "linux-x86_64", "2.0", sha, "", kLinuxSignature, false},
      {"one bit wrong", "linux-x86_64", "2.0", sha, kRelease, flippedSignature(kLinuxSignature),
       false},
      {"missing", "linux-x86_64", "2.0", sha, kRelease, "", false},
      {"not Base64", "linux-x86_64", "2.0", sha, kRelease, "MEQCIA/l85b6*", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const core::MaybeError error =
        checkDocumentSignature(key, row.platform, row.version, row.sha, row.release, row.signature);
    EXPECT_EQ(!error.failed(), row.valid);
    if (error.failed()) {
      // One message covers all the failures, whether the signature is missing, is not Base64 or
      // does not match.
      EXPECT_EQ(error->message(), "die Signatur des Versionsdokuments ist ungültig");
    }
  }
}

TEST(DocumentSignature, SignedTextIsPlatformVersionLowerCaseHashAndReleaseEachOnALine) {
  EXPECT_EQ(signedDocumentText("linux-x86_64", "2.0", "ABCdef", "1767312000"),
            "linux-x86_64\n2.0\nabcdef\n1767312000\n");
}

// One spelling per number, so that the number compared is the one signed.
TEST(DocumentSignature, ReleaseNumbersAreDecimalDigitsWithoutLeadingZero) {
  EXPECT_EQ(parseReleaseNumber("1767312000"), 1767312000u);
  EXPECT_EQ(parseReleaseNumber("0"), 0u);
  EXPECT_EQ(parseReleaseNumber("9999999999999999999"), 9999999999999999999u);
  // The 20-digit number is refused although it would fit into 64 bits, while 19 nines pass. The
  // last entry is a digit outside ASCII, which must not count as one.
  for (const char* refused :
       {"", "01", "+1", "-1", " 1", "1 ", "1.0", "1e9", "0x10", "10000000000000000000", "١"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(parseReleaseNumber(refused));
  }
}

TEST(DocumentSignature, TheKeyMustBeAnUncompressedP256PublicKey) {
  EXPECT_TRUE(parseUpdateKey(kKey).ok());
  std::string der = core::decodeBase64(kKey).value();
  const auto encoded = [](std::string_view bytes) { return base64Of(bytes); };
  // Shows that base64Of undoes decodeBase64 before the altered keys rely on it. The erased
  // character is the line break after the first 64, which the decoder skips and base64Of does not
  // write.
  ASSERT_EQ(encoded(der), std::string(kKey).erase(64, 1));
  std::string otherCurve = der;
  otherCurve[22] = 0x08;  // the curve's OID, last byte
  // The first 26 bytes are the header and byte 26 gives the form of the point. Here 0x02 replaces
  // it and only the 32 bytes of X follow, without Y.
  std::string compressed = der.substr(0, 26) + "\x02" + der.substr(27, 32);
  // The whole key has 91 bytes, so the second row is one byte short and the third one byte too
  // long.
  const std::string rows[] = {"",
                              encoded(der.substr(0, 90)),
                              encoded(der + "x"),
                              encoded(otherCurve),
                              encoded(compressed),
                              "nicht base64"};
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    EXPECT_FALSE(parseUpdateKey(row).ok());
  }
}

// Builds signatures from their parts and checks that parsing gives r and s as 32 bytes each, in
// that order, and accepts one encoding per value. The integer and sequence helpers write the
// length as a single byte, which is right only for contents below 128 bytes; two full integers
// take 68.
TEST(DerSignature, StrictEncodingOnly) {
  const std::string r32(32, '\x11'), s32(32, '\x22');
  // The explicit length 2 is needed because the literal starts with a zero byte, where a plain C
  // string would end.
  const std::string high = std::string("\x00\x80", 2) + std::string(31, '\x01');  // 33 bytes
  const auto integer = [](const std::string& value) {
    return std::string("\x02", 1) + static_cast<char>(value.size()) + value;
  };
  const auto sequence = [](const std::string& content) {
    return std::string("\x30", 1) + static_cast<char>(content.size()) + content;
  };
  std::array<std::uint8_t, 64> expected{};
  std::fill(expected.begin(), expected.begin() + 32, 0x11);
  std::fill(expected.begin() + 32, expected.end(), 0x22);
  const auto parsed = parseDerSignature(sequence(integer(r32) + integer(s32)));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, expected);

  // Short integers are padded on the left; a leading zero before a high bit is taken off.
  const auto shortR = parseDerSignature(sequence(integer("\x05") + integer(high)));
  ASSERT_TRUE(shortR);
  // r is the single byte 5, so it lands in the last of the 32 places for r and the 31 before it
  // are zero.
  EXPECT_EQ((*shortR)[31], 5);
  EXPECT_EQ((*shortR)[0], 0);
  // s was 33 bytes with its leading zero; without it 0x80 is the first byte of the second half.
  EXPECT_EQ((*shortR)[32], 0x80);

  struct Row {
    const char* name;
    std::string der;
  };
  // Rows whose text contains a zero byte give its length explicitly, or the text would be cut
  // there. The sequence that runs past the end claims 7 bytes where two one-byte integers make 6.
  // The long-form row states the correct 6, but in two bytes where one would do.
  const Row refused[] = {
      {"empty", ""},
      {"not a sequence", "\x31\x06" + integer("\x01") + integer("\x01")},
      {"length beyond the end", "\x30\x07" + integer("\x01") + integer("\x01")},
      {"bytes after the value", sequence(integer("\x01") + integer("\x01")) + "x"},
      {"long-form length", std::string("\x30\x81\x06", 3) + integer("\x01") + integer("\x01")},
      {"one integer", sequence(integer(r32))},
      {"three integers", sequence(integer("\x01") + integer("\x01") + integer("\x01"))},
      {"negative", sequence(integer("\x80") + integer("\x01"))},
      {"leading zero not needed", sequence(integer(std::string("\x00\x01", 2)) + integer("\x01"))},
      {"zero r", sequence(integer(std::string(1, '\0')) + integer("\x01"))},
      {"empty integer", sequence(std::string("\x02\x00", 2) + integer("\x01"))},
      {"more than 256 bits", sequence(integer("\x01" + r32) + integer("\x01"))},
      {"raw r||s", r32 + s32},
      {"not an integer", sequence(std::string("\x04\x01\x01", 3) + integer("\x01"))},
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(parseDerSignature(row.der));
  }
}

}  // namespace
}  // namespace update
