#pragma once
// UTF-8 decoding and UTF-8 <-> UTF-16 conversion (Windows' wide texts, the JSON reader).

#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

constexpr char32_t kReplacementChar = 0xFFFD;

// One step of UTF-8 decoding. An invalid or truncated sequence yields valid == false and
// width 1, so a caller can walk over every byte of broken text one at a time.
struct DecodedRune {
  char32_t rune;
  int width;
  bool valid;
};
DecodedRune decodeRune(std::string_view text);

void appendUtf8(std::string& out, char32_t rune);

// Invalid bytes become U+FFFD; unpaired surrogates likewise.
std::u16string utf8ToUtf16Lossy(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);
// For names the system keeps as UTF-16 that need not be valid (Windows file names): an unpaired
// surrogate is written as a three-byte sequence of its own instead of U+FFFD, so the name
// survives the way back to UTF-16 unchanged.
std::string utf16ToUtf8KeepingSurrogates(std::u16string_view text);

// The way back: a surrogate written as a three-byte sequence of its own becomes that one code
// unit again; other invalid bytes become U+FFFD.
std::u16string utf8ToUtf16KeepingSurrogates(std::string_view text);

// For texts handed to the operating system, which end at the first NUL.
Result<std::u16string> utf8ToUtf16(std::string_view text);

}  // namespace core
