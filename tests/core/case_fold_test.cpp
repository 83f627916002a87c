#include "core/case_fold.h"

#include <gtest/gtest.h>

namespace {

TEST(CaseFold, NamesCompareAsWindowsFileSystemsCompareThem) {
  struct Case {
    std::string name;
    std::string folded;
  };
  const Case cases[] = {
      {"Readme.txt", "README.TXT"},
      {"ärger-ÖL-ß", "ÄRGER-ÖL-ß"},  // ß has no upper case of its own
      {"ÿ", "Ÿ"},                    // Latin-1 to Latin Extended-A
      {"ǆ", "Ǆ"},
      {"σς", "ΣΣ"},  // both Greek sigmas
      {"привет", "ПРИВЕТ"},
      {"ａｂｃ", "ＡＢＣ"},                      // full-width letters
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8"},  // outside the Basic Multilingual Plane: as it is
      {"1-_~.", "1-_~."},
      {"a\xFF"
       "b",
       "A\xFF"
       "B"},  // a byte that is not UTF-8 stays
  };
  for (const Case& c : cases) EXPECT_EQ(core::foldNameCase(c.name), c.folded) << c.name;
}

}  // namespace
