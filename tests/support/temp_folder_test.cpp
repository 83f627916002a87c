/*
 * Tests the temporary folder from its making to its removal, and the conversions between paths and
 * UTF-8 text.
 */
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

namespace fs = std::filesystem;

TEST(TempFolder, IsNewAndGoesWithAllItHoldsButNotWhatALinkLeadsTo) {
  // Declared outside the inner block, so that it is still there to be checked after the folder
  // holding the links has gone.
  testsupport::TempFolder outside("temp-folder-outside");
  std::ofstream(outside.path() / "kept.txt") << "kept";
  fs::path made;
  {
    testsupport::TempFolder a("temp-folder"), b("temp-folder");
    made = a.path();
    EXPECT_NE(a.path(), b.path());
    // Windows reports the temporary folder with a separator at its end.
    EXPECT_EQ(a.path().parent_path() / "", fs::temp_directory_path() / "");
    EXPECT_EQ(a.path().filename().string().rfind("vesk-temp-folder-", 0), 0u);
    EXPECT_TRUE(fs::is_empty(a.path()));
    // A file two folders down, so that the removal has to work from the bottom up.
    fs::create_directories(a.path() / "deep" / "er");
    std::ofstream(a.path() / "deep" / "er" / "file") << "x";
    std::error_code linkError;
    fs::create_directory_symlink(outside.path(), a.path() / "deep" / "link", linkError);
    fs::create_symlink(outside.path() / "kept.txt", a.path() / "file-link", linkError);
    // Wine 8 makes no links (CreateSymbolicLinkW is not implemented there): the tree has none.
    if (linkError) std::cout << "no links here: " << linkError.message() << "\n";
  }
  // symlink_status looks at the entry itself, so even a dangling link left at this path would
  // count.
  EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
  EXPECT_TRUE(fs::exists(outside.path() / "kept.txt"));
  std::ifstream kept(outside.path() / "kept.txt");
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "kept");
}

TEST(TempFolder, UtfEightPathsBothWays) {
  testsupport::TempFolder folder("temp-folder");
  // Two-byte letters and a four-byte character, which needs a surrogate pair in a Windows path.
  // The literal is split because "e" would otherwise be read as another hex digit of \x9F.
  const std::string name =
      "Gr\xC3\xB6\xC3\x9F"
      "e \xF0\x9F\x98\x80";
  EXPECT_EQ(testsupport::pathOf(folder.utf8(testsupport::pathOf(name))),
            folder.path() / testsupport::pathOf(name));
  EXPECT_EQ(testsupport::pathOf(folder.utf8()), folder.path());
  EXPECT_EQ(testsupport::utf8Of(testsupport::pathOf(name)), name);
}

}  // namespace
