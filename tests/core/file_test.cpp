/*
 * Exercises the file helpers on real files: creating folders, whole-file reads and writes,
 * appending, reading in pieces, and the program's own path. FileTest gives each test a temporary
 * folder of its own. Errors are compared only up to the operation and path they begin with,
 * because the system's wording after that differs. Paths go to the helpers as UTF-8 strings,
 * converted by utf8Of.
 */
#include "core/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

class FileTest : public testing::Test {
 protected:
  // Removed with its long paths too, which std::filesystem cannot always do under Windows.
  testsupport::TempFolder folder_{"file-test"};
  // Refers to the path inside folder_, so folder_ has to stay declared before it.
  const fs::path& sandbox_ = folder_.path();
};

// The settings folder and its files where LOCALAPPDATA lies deep: past Windows' 260 characters.
// (Wine does not enforce that limit, so under Wine this passes without the long form too; on
// Windows it is the test of it.)
TEST_F(FileTest, FoldersAndFilesDeeperThanMaxPath) {
  fs::path deep = sandbox_;
  // Each name has 31 characters and a separator, so ten levels add 320 and pass 300 wherever the
  // temporary folder lies.
  for (int level = 0; level < 10; ++level)
    deep /= "a-folder-name-of-thirty-chars-" + std::to_string(level);
  ASSERT_GT(testsupport::utf8Of(deep).size(), 300u);
  EXPECT_FALSE(core::createFolders(testsupport::utf8Of(deep), 0700).failed());
  EXPECT_FALSE(core::createFolders(testsupport::utf8Of(deep), 0700)
                   .failed());  // an existing folder is no error
  const std::string config = testsupport::utf8Of(deep / "config.json");
  EXPECT_FALSE(core::writeWholeFile(config, "{\"server\":\"x\"}", 0600).failed());
  core::Result<std::string> read = core::readWholeFile(config, 1024);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "{\"server\":\"x\"}");
  core::Result<core::File> log =
      core::File::createTruncated(testsupport::utf8Of(deep / "techniker.log"), 0666);
  ASSERT_TRUE(log) << log.error().message();
  EXPECT_FALSE(log->write("line\n").failed());
  EXPECT_TRUE(fs::is_regular_file(deep / "techniker.log"));
}

TEST_F(FileTest, CreateFoldersNamesTheElementThatFails) {
  const fs::path blocker = sandbox_ / "blocker";
  EXPECT_FALSE(core::writeWholeFile(testsupport::utf8Of(blocker), "x", 0600).failed());
  // A folder cannot be made below a regular file, so this fails on "inner", and the message must
  // name that full path.
  const core::MaybeError error = core::createFolders(testsupport::utf8Of(blocker / "inner"), 0700);
  ASSERT_TRUE(error.failed());
  // rfind with position 0 looks only at the start of the text, so this is a "begins with" test.
  EXPECT_EQ(error->message().rfind("mkdir " + testsupport::utf8Of(blocker / "inner") + ": ", 0), 0u)
      << error->message();
}

TEST_F(FileTest, OpenAppendingKeepsWhatTheFileHoldsAndCreatesAMissingOne) {
  const std::string path = testsupport::utf8Of(sandbox_ / "log.txt");
  {
    core::Result<core::File> file = core::File::openAppending(path, 0600);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_FALSE(file->write("one\n").failed());
  }
  {
    // The second open finds a file with content; truncating, or writing from the start, would lose
    // "one".
    core::Result<core::File> file = core::File::openAppending(path, 0600);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_FALSE(file->write("two\n").failed());
  }
  core::Result<std::string> read = core::readWholeFile(path);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "one\ntwo\n");
}

TEST_F(FileTest, AppendLandsAtTheEndWhereverThePositionStands) {
  const std::string path = testsupport::utf8Of(sandbox_ / "appended.txt");
  ASSERT_FALSE(core::writeWholeFile(path, "abc", 0600).failed());
  core::Result<core::File> file = core::File::openAppending(path, 0600);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_FALSE(file->append("de").failed());
  // A second, much larger append must follow the first without a gap or overlap, and arrive whole.
  EXPECT_FALSE(file->append(std::string(100000, 'f')).failed());
  core::Result<std::string> read = core::readWholeFile(path);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "abcde" + std::string(100000, 'f'));
}

TEST_F(FileTest, OpenAppendingRefusesAFolder) {
  const std::string folder = testsupport::utf8Of(sandbox_ / "folder");
  fs::create_directories(sandbox_ / "folder");
  core::Result<core::File> file = core::File::openAppending(folder, 0600);
  // The refusal has to come from opening, before there is a file object to write to.
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message().rfind("open " + folder + ": ", 0), 0u) << file.error().message();
}

TEST_F(FileTest, AClosedFileRefusesFurtherWrites) {
  const std::string path = testsupport::utf8Of(sandbox_ / "closed.txt");
  core::Result<core::File> file = core::File::createTruncated(path, 0600);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_FALSE(file->write("kept").failed());
  file->close();
  // After close() the object must still know its path, since the error names it.
  const core::MaybeError error = file->write("lost");
  ASSERT_TRUE(error.failed());
  EXPECT_EQ(error->message().rfind("write " + path + ": ", 0), 0u) << error->message();
  // The text written before closing is still there, and nothing of the refused write was added.
  EXPECT_EQ(*core::readWholeFile(path), "kept");
}

// The pieces arrive in order, none larger than 64 KiB, and together they are the file; the
// reader stops where the receiver says so.
TEST_F(FileTest, ReadsAFileInPiecesAndStopsWhenTold) {
  // The odd 17 bytes keep the size from being a multiple of 64 KiB, so a short last piece is
  // covered too.
  std::string content(200 * 1024 + 17, '\0');
  std::mt19937 random(7);
  // Random bytes make a swapped, repeated or missing piece show up in the comparison, which a
  // uniform filling would hide. The seed is fixed, so runs are alike.
  for (char& c : content) c = static_cast<char>(random());
  const std::string path = testsupport::utf8Of(sandbox_ / "large.bin");
  ASSERT_FALSE(core::writeWholeFile(path, content, 0600).failed());

  std::string joined;
  std::size_t pieces = 0;
  ASSERT_FALSE(core::readFileChunks(path, [&](std::string_view piece) {
                 EXPECT_LE(piece.size(), 64u * 1024);
                 EXPECT_FALSE(piece.empty());
                 joined.append(piece);
                 ++pieces;
                 return true;
               }).failed());
  EXPECT_EQ(joined, content);
  // 204817 bytes are more than three pieces of 65536 (196608), so there must be at least four;
  // smaller pieces are allowed.
  EXPECT_GE(pieces, 4u);

  std::size_t before = 0;
  ASSERT_FALSE(core::readFileChunks(path, [&](std::string_view piece) {
                 before += piece.size();
                 // Stopping early is no error: the call still succeeds, and at most one piece's
                 // worth of bytes may have been delivered.
                 return false;
               }).failed());
  EXPECT_GT(before, 0u);
  EXPECT_LE(before, 64u * 1024);

  const std::string missing = testsupport::utf8Of(sandbox_ / "missing.bin");
  const core::MaybeError error = core::readFileChunks(missing, [](std::string_view) {
    // The receiver must not be called at all when opening fails; the error alone reports it.
    ADD_FAILURE() << "no piece of a missing file";
    return true;
  });
  ASSERT_TRUE(error.failed());
  EXPECT_EQ(error->message().rfind("open " + missing + ": ", 0), 0u) << error->message();
}

TEST_F(FileTest, AFileLargerThanAllowedIsAnError) {
  const std::string path = testsupport::utf8Of(sandbox_ / "big.txt");
  ASSERT_FALSE(core::writeWholeFile(path, std::string(300 * 1024, 'x'), 0600).failed());
  core::Result<std::string> read = core::readWholeFile(path, 1024);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message().rfind("read " + path + ": ", 0), 0u) << read.error().message();
  // The limit is inclusive: a file of exactly that size is read in full.
  core::Result<std::string> exact = core::readWholeFile(path, 300 * 1024);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), 300u * 1024);
}

TEST(ProgramPath, NamesThisTestProgramsOwnFile) {
  core::Result<std::string> path = core::programPath();
  ASSERT_TRUE(path) << path.error().message();
  const fs::path file = testsupport::pathOf(*path);
  EXPECT_TRUE(file.is_absolute()) << *path;
  EXPECT_TRUE(fs::is_regular_file(file)) << *path;
  // stem() drops an extension such as ".exe", so one name fits each platform; renaming the test
  // program means changing it here.
  EXPECT_EQ(file.stem().string(), "unit_tests") << *path;
}

}  // namespace
