/*
 * Pins down how names received for a transfer become paths: relativeStagingPath() splits a name at
 * either slash and joins it anew or refuses it, and pathBelow() appends elements to a root. Both
 * take the separator as an argument, so the Windows and the Linux forms are tested on any system.
 */
#include "transfer/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TransferNames, RelativeStagingPathAcceptsPlainPathsAndRefusesTheRest) {
  struct Case {
    std::string name;
    std::string expected;  // the path with '|' between elements, or the error
  };
  // Refused names are quoted in the error with backslashes already turned into '/', and with
  // quotes and control characters escaped. The case with a zero byte gives its length, 3, because
  // a plain literal would end at that byte.
  const Case cases[] = {
      {"a\\b/c.txt", "a|b|c.txt"},
      {"file.txt", "file.txt"},
      {"...x", "...x"},
      {".hidden", ".hidden"},
      {"a.b", "a.b"},
      {"a..b/c", "a..b|c"},
      {"Größe – ü 😀.txt", "Größe – ü 😀.txt"},
      {"CONSOLE.txt", "CONSOLE.txt"},  // only the device names themselves are refused
      {"COM10", "COM10"},
      {"LPTX", "LPTX"},
      {"x/NULL", "x|NULL"},
      {"a/../b", "ungültiger Dateiname \"a/../b\""},
      {"a\\..\\b", "ungültiger Dateiname \"a/../b\""},
      {"", "ungültiger Dateiname \"\""},
      {"/a", "ungültiger Dateiname \"/a\""},
      {"a/", "ungültiger Dateiname \"a/\""},
      {"a//b", "ungültiger Dateiname \"a//b\""},
      {".", "ungültiger Dateiname \".\""},
      {"x/./y", "ungültiger Dateiname \"x/./y\""},
      {"..", "ungültiger Dateiname \"..\""},
      {"C:\\x", "ungültiger Dateiname \"C:/x\""},
      {"a.txt:stream", "ungültiger Dateiname \"a.txt:stream\""},
      {"a*b", "ungültiger Dateiname \"a*b\""},
      {"a?b", "ungültiger Dateiname \"a?b\""},
      {"a\"b", "ungültiger Dateiname \"a\\\"b\""},
      {"a<b", "ungültiger Dateiname \"a<b\""},
      {"a>b", "ungültiger Dateiname \"a>b\""},
      {"a|b", "ungültiger Dateiname \"a|b\""},
      // Names that Windows would send to a device or to another file than the one named.
      {"CON", "ungültiger Dateiname \"CON\""},
      {"x/nul.txt", "ungültiger Dateiname \"x/nul.txt\""},
      {"Aux.tar.gz", "ungültiger Dateiname \"Aux.tar.gz\""},
      {"prn", "ungültiger Dateiname \"prn\""},
      {"com0", "ungültiger Dateiname \"com0\""},
      {"COM9.log", "ungültiger Dateiname \"COM9.log\""},
      {"lpt5", "ungültiger Dateiname \"lpt5\""},
      {"COM¹", "ungültiger Dateiname \"COM¹\""},
      {"lpt³.txt", "ungültiger Dateiname \"lpt³.txt\""},
      {"CONIN$", "ungültiger Dateiname \"CONIN$\""},
      {"conout$.txt", "ungültiger Dateiname \"conout$.txt\""},
      {"NUL .txt", "ungültiger Dateiname \"NUL .txt\""},
      {"...", "ungültiger Dateiname \"...\""},
      {"a/b.", "ungültiger Dateiname \"a/b.\""},
      {"b ", "ungültiger Dateiname \"b \""},
      {"a\nb", "ungültiger Dateiname \"a\\nb\""},
      {"a\x1f", "ungültiger Dateiname \"a\\x1f\""},
      {std::string("a\0b", 3), "ungültiger Dateiname \"a\\x00b\""},
  };
  for (const Case& c : cases) {
    // '|' cannot occur in an accepted name, so it shows where the elements were split:
    // "a\\b/c.txt" gives "a|b|c.txt".
    core::Result<std::string> result = transfer::relativeStagingPath(c.name, '|');
    // One comparison serves both outcomes: an accepted name yields its path, a refused one its
    // message.
    EXPECT_EQ(result ? *result : result.error().message(), c.expected) << "name: " << c.name;
  }
}

TEST(TransferNames, RelativeStagingPathJoinsWithTheGivenSeparator) {
  // Both kinds of slash in the input come out as the one asked for.
  EXPECT_EQ(*transfer::relativeStagingPath("a/b\\c", '\\'), "a\\b\\c");
  EXPECT_EQ(*transfer::relativeStagingPath("a/b\\c", '/'), "a/b/c");
}

TEST(TransferNames, PathBelowPutsOneSeparatorBeforeEachElement) {
  const std::vector<std::string> elements{"t", "a.txt"};
  EXPECT_EQ(transfer::pathBelow("/tmp/root", elements, '/'), "/tmp/root/t/a.txt");
  // A root that already ends in the separator, such as "/" or "C:\\", gets no second one.
  EXPECT_EQ(transfer::pathBelow("/", elements, '/'), "/t/a.txt");
  EXPECT_EQ(transfer::pathBelow("C:\\", elements, '\\'), "C:\\t\\a.txt");
  // Without elements the root comes back unchanged, with no separator added.
  EXPECT_EQ(transfer::pathBelow("C:\\Temp", {}, '\\'), "C:\\Temp");
}

}  // namespace
