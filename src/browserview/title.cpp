/*
 * Rebuilds a page's title one decoded character at a time, so the cut falls between characters.
 */
#include "browserview/title.h"

#include "core/utf8.h"

namespace browserview {

std::string windowTitle(std::string_view title) {
  if (title.find('\0') != std::string_view::npos) return std::string();
  std::string shown;
  // Four bytes is UTF-8's longest character, so 1024 characters need at most 4096 bytes.
  shown.reserve(title.size() < kMaxTitleCharacters * 4 ? title.size() : kMaxTitleCharacters * 4);
  for (std::size_t count = 0; !title.empty() && count < kMaxTitleCharacters; ++count) {
    const core::DecodedRune rune = core::decodeRune(title);
    core::appendUtf8(shown, rune.valid ? rune.rune : core::kReplacementChar);
    title.remove_prefix(static_cast<std::size_t>(rune.width));
  }
  return shown;
}

}  // namespace browserview
