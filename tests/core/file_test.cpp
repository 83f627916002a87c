#include "core/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class FileTest : public testing::Test {
 protected:
  FileTest()
      : sandbox_(fs::temp_directory_path() /
                 ("file-test-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(sandbox_);
  }
  ~FileTest() override {
    std::error_code ignored;
    fs::remove_all(sandbox_, ignored);
  }
  fs::path sandbox_;
};

// The settings folder and its files where LOCALAPPDATA lies deep: past Windows' 260 characters.
// (Wine does not enforce that limit, so under Wine this passes without the long form too; on
// Windows it is the test of it.)
TEST_F(FileTest, FoldersAndFilesDeeperThanMaxPath) {
  fs::path deep = sandbox_;
  for (int level = 0; level < 10; ++level)
    deep /= "a-folder-name-of-thirty-chars-" + std::to_string(level);
  ASSERT_GT(utf8(deep).size(), 300u);
  EXPECT_FALSE(core::createFolders(utf8(deep), 0700).failed());
  EXPECT_FALSE(core::createFolders(utf8(deep), 0700).failed());  // an existing folder is no error
  const std::string config = utf8(deep / "config.json");
  EXPECT_FALSE(core::writeWholeFile(config, "{\"server\":\"x\"}", 0600).failed());
  core::Result<std::string> read = core::readWholeFile(config, 1024);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "{\"server\":\"x\"}");
  core::Result<core::File> log = core::File::createTruncated(utf8(deep / "techniker.log"), 0666);
  ASSERT_TRUE(log) << log.error().message();
  EXPECT_FALSE(log->write("line\n").failed());
  EXPECT_TRUE(fs::is_regular_file(deep / "techniker.log"));
}

TEST_F(FileTest, CreateFoldersNamesTheElementThatFails) {
  const fs::path blocker = sandbox_ / "blocker";
  EXPECT_FALSE(core::writeWholeFile(utf8(blocker), "x", 0600).failed());
  const core::MaybeError error = core::createFolders(utf8(blocker / "inner"), 0700);
  ASSERT_TRUE(error.failed());
  EXPECT_EQ(error->message().rfind("mkdir " + utf8(blocker / "inner") + ": ", 0), 0u)
      << error->message();
}

}  // namespace
