/*
 * Converts between UTF-8 and UTF-16. decodeRune checks one sequence strictly and drives both
 * conversions to UTF-16, while fromUtf16 joins surrogate pairs for both conversions back. The two
 * functions that keep surrogates belong together: one writes an unpaired surrogate as three bytes,
 * which decodeRune rejects, and the other recognises those bytes before it decodes.
 */
#include "core/utf8.h"

namespace core {

DecodedRune decodeRune(std::string_view text) {
  const DecodedRune invalid{kReplacementChar, 1, false};
  // The width is 1 even here, so a caller has to test for empty text before removing that many
  // bytes.
  if (text.empty()) return invalid;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return {first, 1, true};

  int width;
  char32_t rune;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and 0x80 to 0xBF are continuation
  // bytes; as first bytes they all end up invalid.
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
    rune = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    rune = first & 0x0F;
    if (first == 0xE0) low = 0xA0;   // overlong
    if (first == 0xED) high = 0x9F;  // surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    rune = first & 0x07;
    if (first == 0xF0) low = 0x90;   // overlong
    if (first == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return invalid;
  }
  // This has to precede the reads of the continuation bytes, which would otherwise run past the
  // end of a truncated sequence.
  if (text.size() < static_cast<size_t>(width)) return invalid;
  if (byte(1) < low || byte(1) > high) return invalid;
  // Every continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
  // 0x20AC.
  rune = (rune << 6) | (byte(1) & 0x3F);
  for (int i = 2; i < width; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return invalid;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  return {rune, width, true};
}

namespace {

// The encoding of any code point up to U+10FFFF, surrogates included.
void appendEncoded(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

// UTF-16 to UTF-8; a lone surrogate is replaced by U+FFFD or, with `keepLoneSurrogates`, encoded
// as three bytes of its own.
std::string fromUtf16(std::u16string_view text, bool keepLoneSurrogates) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // increment skips the second half.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (keepLoneSurrogates) {
      appendEncoded(out, unit);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace

void appendUtf8(std::string& out, char32_t rune) {
  // Surrogates must be caught here because appendEncoded would write them as three bytes.
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kReplacementChar;
  appendEncoded(out, rune);
}

std::u16string utf8ToUtf16Lossy(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // r.valid needs no test: for a broken byte the rune is already U+FFFD and the width 1.
    const DecodedRune r = decodeRune(text);
    text.remove_prefix(r.width);
    if (r.rune < 0x10000) {
      out += static_cast<char16_t>(r.rune);
    } else {
      // What remains fits in 20 bits, ten for each half: U+1F600 leaves 0xF600, which splits into
      // D83D and DE00.
      const char32_t v = r.rune - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view text) { return fromUtf16(text, false); }

std::string utf16ToUtf8KeepingSurrogates(std::u16string_view text) { return fromUtf16(text, true); }

namespace {

bool isSurrogateSequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // ED followed by A0 to BF encodes D800 to DFFF, the range decodeRune excludes by lowering its
  // limit to 9F.
  return text.size() >= 3 && byte(0) == 0xED && byte(1) >= 0xA0 && byte(1) <= 0xBF &&
         byte(2) >= 0x80 && byte(2) <= 0xBF;
}

}  // namespace

std::u16string utf8ToUtf16KeepingSurrogates(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // This test must come first, since decodeRune would turn the three bytes into three U+FFFD.
    if (isSurrogateSequence(text)) {
      // The first byte is known to be ED and contributes 0xD000; ED A0 80 thus becomes 0xD000 +
      // 0x800 = D800.
      out += static_cast<char16_t>(0xD000 | (text[1] & 0x3F) << 6 | (text[2] & 0x3F));
      text.remove_prefix(3);
      continue;
    }
    const DecodedRune r = decodeRune(text);
    text.remove_prefix(static_cast<std::size_t>(r.width));
    if (r.rune < 0x10000) {
      out += static_cast<char16_t>(r.rune);
    } else {
      out += static_cast<char16_t>(0xD800 + ((r.rune - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((r.rune - 0x10000) & 0x3FF));
    }
  }
  return out;
}

Result<std::u16string> utf8ToUtf16(std::string_view text) {
  // Only a NUL is an error; invalid UTF-8 still passes and is replaced by U+FFFD.
  if (text.find('\0') != std::string_view::npos) {
    return Error("Text enthält ein NUL-Zeichen");
  }
  return utf8ToUtf16Lossy(text);
}

}  // namespace core
