#include "core/path.h"

#include <gtest/gtest.h>

namespace {

TEST(Path, JoinNormalisesLikeTheProgramWritesPaths) {
  struct Case {
    std::initializer_list<std::string_view> elements;
    char separator;
    std::string expected;
  };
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
