/*
 * Checks three path helpers against tables of literal paths: one joins and cleans elements, one
 * brings absolute Windows paths into their extended form, and one lists the folders needed above
 * and including a path. The helpers get plain strings and the checks compare strings, so Windows
 * rules are tested without a Windows file system.
 */
#include "core/path.h"

#include <gtest/gtest.h>

namespace {

TEST(Path, JoinNormalisesLikeTheProgramWritesPaths) {
  struct Case {
    std::initializer_list<std::string_view> elements;
    char separator;
    std::string expected;
  };
  // The separator belongs to the case, not to the platform. "rel/./a/../b" loses "." and the pair
  // "a/..", leaving "rel/b", while ".." at the root stays at the root. With a backslash,
  // "C:/Temp//" and "x" give "C:\Temp\x".
  const Case cases[] = {
      {{"/home/tech/.local/share", "VeskRemote", "Techniker"},
       '/',
       "/home/tech/.local/share/VeskRemote/Techniker"},
      {{"/data//x/", "VeskRemote"}, '/', "/data/x/VeskRemote"},
      {{"/", "a"}, '/', "/a"},
      {{"rel/./a/../b", "c"}, '/', "rel/b/c"},
      {{"/..", "a"}, '/', "/a"},
      {{"C:\\Users\\T\\AppData\\Local\\", "VeskRemote", "Techniker"},
       '\\',
       "C:\\Users\\T\\AppData\\Local\\VeskRemote\\Techniker"},
      {{"C:/Temp//", "x"}, '\\', "C:\\Temp\\x"},
      {{"\\\\server\\share\\\\dir", "x"}, '\\', "\\\\server\\share\\dir\\x"},
      {{"", "a"}, '/', "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::joinPath(c.elements, c.separator), c.expected);
}

}  // namespace

namespace {

TEST(Path, AbsoluteWindowsPathsTakeTheFormThatReachesPastMaxPath) {
  // The 300-character name alone is longer than MAX_PATH, which is 260.
  const std::string deep = "C:\\Temp\\" + std::string(300, 'x') + "\\f.txt";
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\Users\\T\\AppData", "\\\\?\\C:\\Users\\T\\AppData"},
      {"c:/Temp//a/./b/../c\\", "\\\\?\\c:\\Temp\\a\\c"},  // taken literally: cleaned first
      {"C:\\", "\\\\?\\C:\\"},
      {deep, "\\\\?\\" + deep},
      {"\\\\server\\share\\Temp\\x", "\\\\?\\UNC\\server\\share\\Temp\\x"},
      {"//server/share/x", "\\\\?\\UNC\\server\\share\\x"},
      {"\\\\?\\C:\\already", "\\\\?\\C:\\already"},
      {"\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share"},
      {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
      // Not absolute: left to Windows as it is.
      {"relative\\x", "relative\\x"},
      {"C:drive-relative", "C:drive-relative"},
      {"\\rooted", "\\rooted"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(core::extendedWindowsPath(c.path), c.expected) << c.path;
}

TEST(Path, FoldersToCreateLieBelowTheDriveOrTheShare) {
  using Folders = std::vector<std::string>;
  struct Case {
    std::string path;
    Folders expected;
  };
  // Parents come before children, so the folders can be created in list order. A doubled separator
  // inside a path is kept, but a trailing one is dropped.
  const Case cases[] = {
      {"C:\\a\\b", {"C:\\a", "C:\\a\\b"}},
      {"C:\\a\\\\b\\", {"C:\\a", "C:\\a\\\\b"}},
      {"C:\\", {}},
      {"\\\\server\\share\\Temp\\V", {"\\\\server\\share\\Temp", "\\\\server\\share\\Temp\\V"}},
      {"\\\\server\\share", {}},
      {"\\\\server\\share\\", {}},
      {"//server/share/a", {"//server/share/a"}},
      {"\\\\?\\C:\\a\\b", {"\\\\?\\C:\\a", "\\\\?\\C:\\a\\b"}},
      {"\\\\?\\UNC\\server\\share\\a", {"\\\\?\\UNC\\server\\share\\a"}},
      {"\\\\?\\UNC\\server\\share", {}},
      {"relative\\a", {"relative", "relative\\a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::windowsFoldersToCreate(c.path), c.expected) << c.path;
  }
}

}  // namespace
