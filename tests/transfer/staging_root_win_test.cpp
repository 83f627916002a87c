#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "transfer/staging.h"

namespace {

// Sets TMP for one test and puts the old value back; Windows takes the temporary folder from it.
class ScopedTmp {
 public:
  explicit ScopedTmp(const wchar_t* value) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(L"TMP", buffer, 32768);
    if (length > 0 && length < 32768) old_ = std::wstring(buffer, length);
    SetEnvironmentVariableW(L"TMP", value);
  }
  ~ScopedTmp() { SetEnvironmentVariableW(L"TMP", old_ ? old_->c_str() : nullptr); }

 private:
  std::optional<std::wstring> old_;
};

TEST(StagingRootWin, LivesInTheTemporaryFolderComputedAtEachUse) {
  struct Case {
    const wchar_t* tmp;
    std::string expected;
  };
  const Case cases[] = {
      {L"C:\\Users\\T\\AppData\\Local\\Temp",
       "C:\\Users\\T\\AppData\\Local\\Temp\\VeskRemoteTechniker"},
      {L"C:\\Temp\\", "C:\\Temp\\VeskRemoteTechniker"},
      {L"C:\\", "C:\\VeskRemoteTechniker"},  // a bare drive root keeps its backslash
  };
  for (const Case& c : cases) {
    ScopedTmp tmp(c.tmp);
    EXPECT_EQ(transfer::saveBase(), c.expected);
  }
}

}  // namespace
