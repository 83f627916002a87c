#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "scoped_environment.h"
#include "transfer/staging.h"

namespace {

TEST(StagingRootWin, LivesInTheTemporaryFolderComputedAtEachUse) {
  struct Case {
    const char* tmp;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\Users\\T\\AppData\\Local\\Temp",
       "C:\\Users\\T\\AppData\\Local\\Temp\\VeskRemoteTechniker"},
      {"C:\\Temp\\", "C:\\Temp\\VeskRemoteTechniker"},
      {"C:\\", "C:\\VeskRemoteTechniker"},  // a bare drive root keeps its backslash
  };
  for (const Case& c : cases) {
    // Windows takes the temporary folder from TMP.
    const testsupport::ScopedEnvironmentVariable tmp("TMP", std::string(c.tmp));
    EXPECT_EQ(transfer::saveBase(), c.expected);
  }
}

}  // namespace
