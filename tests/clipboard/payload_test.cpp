/*
 * Compares the clipboard payload builders with exact expected bytes: the binary file-drop block
 * with its UTF-16 names, and the two text lists of file URIs. Path lists that are empty or contain
 * a NUL are checked for their error messages.
 */
#include "clipboard/payload.h"

#include <gtest/gtest.h>

namespace {

// Taking int values lets the tables mix characters with numbers above 127, which would be a
// narrowing error in a list of signed char.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(ClipboardPayload, FileDropBlockHasTheHeaderTheNamesAndTheClosingNul) {
  // These twenty bytes are the same in each case, even for the empty list; only the names after
  // them vary.
  const std::string header = bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
  struct Case {
    std::vector<std::string> paths;
    std::string expected;
  };
  const Case cases[] = {
      // Eight code units: 20 + 2 * 9 + 2 = 40 bytes.
      {{"C:\\a.txt"},
       header + bytes({'C', 0, ':', 0, '\\', 0, 'a', 0, '.', 0, 't', 0, 'x', 0, 't', 0}) +
           bytes({0, 0, 0, 0})},
      // In the caller's order, neither sorted nor freed of duplicates.
      {{"b", "a", "b"}, header + bytes({'b', 0, 0, 0, 'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})},
      // Outside the Basic Multilingual Plane: a surrogate pair.
      {{"\xF0\x9F\x98\x80"}, header + bytes({0x3D, 0xD8, 0x00, 0xDE, 0, 0, 0, 0})},
      {{"\xC3\xBC"}, header + bytes({0xFC, 0, 0, 0, 0, 0})},
      // An unpaired surrogate from a listing stays what it was; broken bytes become U+FFFD.
      {{"\xED\xA0\xBD", "\xFF"}, header + bytes({0x3D, 0xD8, 0, 0, 0xFD, 0xFF, 0, 0, 0, 0})},
      {{}, header + bytes({0, 0})},
  };
  for (const Case& c : cases) {
    core::Result<std::string> block = clipboard::fileDropPayload(c.paths);
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, c.expected);
  }
}

TEST(ClipboardPayload, RefusesEmptyListsAndNuls) {
  const std::vector<std::string> withNul = {"a", std::string("b\0c", 3)};
  EXPECT_EQ(clipboard::checkPaths({})->message(), "keine Dateien");
  EXPECT_EQ(clipboard::checkPaths(withNul)->message(), "invalid argument");
  // The builder reports the same error as checkPaths, since a NUL inside a name would read as the
  // end of that name.
  EXPECT_EQ(clipboard::fileDropPayload(withNul).error().message(), "invalid argument");
  EXPECT_FALSE(clipboard::checkPaths({"a"}).failed());
  EXPECT_EQ(clipboard::dropEffectPayload(), bytes({1, 0, 0, 0}));
}

TEST(ClipboardPayload, FileListsForDesktopsOfferPercentEncodedUris) {
  const std::vector<std::string> paths = {"/tmp/a b/Größe#1%.txt", "/x/ok-._~", "/q?&=+;,'[]@!$\\"};
  // Escaping works on UTF-8 bytes, so "ß" (C3 9F) becomes %C3%9F, and a literal "%" becomes %25.
  // The slashes between folders stay.
  EXPECT_EQ(clipboard::fileUri(paths[0]), "file:///tmp/a%20b/Gr%C3%B6%C3%9Fe%231%25.txt");
  EXPECT_EQ(clipboard::fileUri(paths[2]), "file:///q%3F%26%3D%2B%3B%2C%27%5B%5D%40%21%24%5C");
  EXPECT_EQ(clipboard::uriList(paths),
            "file:///tmp/a%20b/Gr%C3%B6%C3%9Fe%231%25.txt\r\nfile:///x/ok-._~\r\n"
            "file:///q%3F%26%3D%2B%3B%2C%27%5B%5D%40%21%24%5C\r\n");
  // Here newlines only separate the entries and none follows the last, whereas uriList ends each
  // entry with CR LF.
  EXPECT_EQ(clipboard::copiedFilesList(paths),
            "copy\nfile:///tmp/a%20b/Gr%C3%B6%C3%9Fe%231%25.txt\nfile:///x/ok-._~\n"
            "file:///q%3F%26%3D%2B%3B%2C%27%5B%5D%40%21%24%5C");
}

}  // namespace
