/*
 * Pins how windowTitle limits and cleans a title: at most 1024 characters are kept, counted as
 * characters and not as bytes, a NUL anywhere gives an empty title, and invalid UTF-8 is replaced
 * by U+FFFD.
 */
#include "browserview/title.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Needed for pieces of several bytes, since the fill constructor of std::string repeats only a
// single char.
std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(WindowTitle, KeepsShortTitlesAndCutsLongOnesAfterWholeCharacters) {
  const std::string euro = "\xE2\x82\xAC";       // three bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
  // In the four-byte row, 1023 letters and one emoji make 1024 characters in 1027 bytes, so the
  // second emoji is dropped whole and no character is split.
  struct {
    const char* what;
    std::string title, shown;
  } cases[] = {
      {"empty", "", ""},
      {"plain", "Vesk Viruve \xE2\x80\x93 Sitzung", "Vesk Viruve \xE2\x80\x93 Sitzung"},
      {"exactly the limit", std::string(1024, 'a'), std::string(1024, 'a')},
      {"one over", std::string(1025, 'a'), std::string(1024, 'a')},
      {"multi-byte at the limit", repeated(euro, 1024), repeated(euro, 1024)},
      {"multi-byte cut by characters, not bytes", repeated(euro, 2000), repeated(euro, 1024)},
      {"four-byte characters", std::string(1023, 'a') + emoji + emoji,
       std::string(1023, 'a') + emoji},
      {"17 MiB", std::string(17u << 20, 'x'), std::string(1024, 'x')},
      {"NUL gives an empty title", std::string("vor\0nach", 8), ""},
      {"NUL after the limit too", std::string(2000, 'a') + std::string(1, '\0'), ""},
      {"invalid UTF-8 replaced",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"a broken sequence at the cut counts as one character",
       std::string(1023, 'a') + "\xE2\x82" + "z", std::string(1023, 'a') + "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browserview::windowTitle(c.title), c.shown) << c.what;
  }
}

}  // namespace
