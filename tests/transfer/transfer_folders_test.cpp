#include "transfer/transfer_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::fileContent;

std::string error(const core::MaybeError& error) {
  return error.failed() ? error->message() : "ok";
}

class TransferFoldersTest : public testing::Test {
 protected:
  testsupport::TempFolder sandbox_{"transfer-folders"};
  fs::path root_ = sandbox_.path() / "root";
  transfer::TransferFolders folders_{testsupport::utf8Of(root_)};
  const std::vector<std::string> file_{"20261205-090307-t", "sub", "f"};
};

// The folders above a file are made once; later chunks do not look at them again, until an open
// finds one gone: then everything remembered is dropped and the next call makes them anew.
TEST_F(TransferFoldersTest, RemembersItsFoldersUntilAnOpenFindsOneGone) {
  const fs::path sub = root_ / "20261205-090307-t" / "sub";
  ASSERT_EQ(error(folders_.createParentFolders(file_)), "ok");
  EXPECT_TRUE(fs::is_directory(sub));
  ASSERT_EQ(error(folders_.appendToFile(file_, "A")), "ok");

  fs::remove_all(sub);
  // Remembered: not made again here.
  EXPECT_EQ(error(folders_.createParentFolders(file_)), "ok");
  EXPECT_FALSE(fs::exists(sub));
  const std::string failure = error(folders_.appendToFile(file_, "B"));
  EXPECT_EQ(failure.rfind("open " + testsupport::utf8Of(sub), 0), 0u) << failure;
  EXPECT_FALSE(fs::exists(sub));

  // Forgotten after the failure: made again.
  ASSERT_EQ(error(folders_.createParentFolders(file_)), "ok");
  EXPECT_TRUE(fs::is_directory(sub));
  ASSERT_EQ(error(folders_.appendToFile(file_, "C")), "ok");
  ASSERT_EQ(error(folders_.appendToFile(file_, "D")), "ok");
  EXPECT_EQ(fileContent(sub / "f"), "CD");
}

// A file removed from outside between two chunks is made again by the next chunk, as for its
// first one.
TEST_F(TransferFoldersTest, AFileRemovedBetweenChunksIsMadeAgain) {
  const fs::path file = root_ / "20261205-090307-t" / "sub" / "f";
  ASSERT_EQ(error(folders_.createParentFolders(file_)), "ok");
  ASSERT_EQ(error(folders_.appendToFile(file_, "A")), "ok");
  ASSERT_EQ(error(folders_.appendToFile(file_, "B")), "ok");
  EXPECT_EQ(fileContent(file), "AB");
  fs::remove(file);
  ASSERT_EQ(error(folders_.appendToFile(file_, "C")), "ok");
  EXPECT_EQ(fileContent(file), "C");
}

// An announced folder is made whether it is remembered or not.
TEST_F(TransferFoldersTest, AnAnnouncedFolderIsMadeEvenWhenRemembered) {
  const std::vector<std::string> folder{"20261205-090307-t", "sub"};
  const fs::path sub = root_ / "20261205-090307-t" / "sub";
  ASSERT_EQ(error(folders_.createFolders(folder)), "ok");
  fs::remove_all(sub);
  ASSERT_EQ(error(folders_.createFolders(folder)), "ok");
  EXPECT_TRUE(fs::is_directory(sub));
}

// A file where a folder is wanted fails with the file system's error for that element, and
// nothing is remembered of the failed call.
TEST_F(TransferFoldersTest, AFileWhereAFolderIsWantedFails) {
  const fs::path transfer = root_ / "20261205-090307-t";
  ASSERT_EQ(error(folders_.createFolders(std::vector<std::string>{"20261205-090307-t"})), "ok");
  std::ofstream(transfer / "sub") << "x";
  const std::string failure = error(folders_.createParentFolders(file_));
  EXPECT_EQ(failure.rfind("mkdir " + testsupport::utf8Of(transfer / "sub") + ": ", 0), 0u)
      << failure;
  fs::remove(transfer / "sub");
  ASSERT_EQ(error(folders_.createParentFolders(file_)), "ok");
  ASSERT_EQ(error(folders_.appendToFile(file_, "A")), "ok");
  EXPECT_EQ(fileContent(transfer / "sub" / "f"), "A");
}

}  // namespace
