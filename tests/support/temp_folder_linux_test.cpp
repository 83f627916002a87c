#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "temp_folder.h"

namespace {

// /tmp is shared by every user: the folder is closed to the others from its first moment, and a
// folder a test closed to itself goes all the same.
TEST(TempFolderLinux, IsOpenToThisUserOnlyAndGoesEvenWhenClosed) {
  std::filesystem::path made;
  {
    testsupport::TempFolder folder("temp-folder");
    made = folder.path();
    struct stat info;
    ASSERT_EQ(lstat(folder.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    std::filesystem::create_directories(folder.path() / "closed" / "inner");
    ASSERT_EQ(chmod((folder.path() / "closed" / "inner").c_str(), 0), 0);
    ASSERT_EQ(chmod((folder.path() / "closed").c_str(), 0), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(made)));
}

}  // namespace
