#include "transfer/staging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "file_age.h"
#include "temp_folder.h"
#include "transfer/staging_platform.h"

namespace {

namespace fs = std::filesystem;
using testsupport::fileContent;
using testsupport::pathOf;
using testsupport::utf8Of;
using transfer::platform::kSeparator;

// Every entry below `folder`, as relative paths with '/', sorted.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> entries;
  if (!fs::exists(folder)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    entries.push_back(utf8Of(entry.path().lexically_relative(folder).generic_u8string()));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

class StagingTest : public testing::Test {
 protected:
  StagingTest()
      : root_(sandboxFolder_.path() / "root"),
        staging_(transfer::StagingSeams{
            [this] { return utf8Of(root_); },
            [this] { return now_; },
            [this](const std::vector<std::string>& paths) -> core::MaybeError {
              handedOver_.push_back(paths);
              return clipboardError_;
            },
        }) {}

  // A staging folder's full path, as the page function reports it.
  std::string folder(const std::string& name) const { return utf8Of(root_) + kSeparator + name; }

  std::string error(const core::MaybeError& error) {
    return error.failed() ? error->message() : "ok";
  }

  testsupport::TempFolder sandboxFolder_{"staging"};
  const fs::path& sandbox_ = sandboxFolder_.path();
  fs::path root_;
  core::LocalTime now_{2026, 12, 5, 9, 3, 7};
  std::vector<std::vector<std::string>> handedOver_;
  core::MaybeError clipboardError_;
  transfer::Staging staging_;
};

TEST_F(StagingTest, RefusedIdsLeaveNothingBehind) {
  struct Case {
    std::string id;
    std::string message;
  };
  const Case cases[] = {
      {"", "ungültiger Dateiname \"\""},           {".", "ungültiger Dateiname \".\""},
      {"..", "ungültiger Dateiname \"..\""},       {"a/b", "ungültiger Dateiname \"a/b\""},
      {"a\\b", "ungültiger Dateiname \"a\\\\b\""}, {"../up", "ungültiger Dateiname \"../up\""},
      {"x:y", "ungültiger Dateiname \"x:y\""},     {"x*", "ungültiger Dateiname \"x*\""},
      {"x?", "ungültiger Dateiname \"x?\""},       {"x\"", "ungültiger Dateiname \"x\\\"\""},
      {"<x", "ungültiger Dateiname \"<x\""},       {">x", "ungültiger Dateiname \">x\""},
      {"x|y", "ungültiger Dateiname \"x|y\""},     {"id.", "ungültiger Dateiname \"id.\""},
      {"id ", "ungültiger Dateiname \"id \""},     {"id\t1", "ungültiger Dateiname \"id\\t1\""},
      {"CON", "ungültiger Dateiname \"CON\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error(staging_.saveChunk(c.id, "f.txt", "QQ==", false)), c.message) << c.id;
    EXPECT_EQ(error(staging_.saveChunk(c.id, "d", "", true)), c.message) << c.id;
    EXPECT_EQ(staging_.saveDone(c.id).error->message(), "keine Dateien empfangen") << c.id;
  }
  EXPECT_EQ(tree(sandbox_), std::vector<std::string>{});
  EXPECT_TRUE(handedOver_.empty());
}

TEST_F(StagingTest, RefusedNamesLeaveNothingBehind) {
  EXPECT_EQ(error(staging_.saveChunk("t1", "a\\..\\b", "QQ==", false)),
            "ungültiger Dateiname \"a/../b\"");
  EXPECT_EQ(error(staging_.saveChunk("t1", "../../escape", "", true)),
            "ungültiger Dateiname \"../../escape\"");
  EXPECT_EQ(tree(sandbox_), std::vector<std::string>{});
  EXPECT_EQ(staging_.saveDone("t1").error->message(), "keine Dateien empfangen");
}

TEST_F(StagingTest, StoresChunksFoldersAndHandsTopLevelEntriesOver) {
  const std::string dir = folder("20261205-090307-20261205-1.a..b");
  EXPECT_EQ(error(staging_.saveChunk("20261205-1.a..b", "a\\b/c.txt", "QUJD", false)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("20261205-1.a..b", "a\\b/c.txt", "", false)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("20261205-1.a..b", "a/b/c.txt", "RA=\r\n=", false)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("20261205-1.a..b", "empty", "", false)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("20261205-1.a..b", "Zfolder/inner", "", true)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("20261205-1.a..b", "Zfolder/inner", "ignored!", true)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("20261205-1.a..b", ".hidden", "QQ==", false)), "ok");

  const fs::path base = root_ / "20261205-090307-20261205-1.a..b";
  EXPECT_EQ(tree(root_), (std::vector<std::string>{
                             "20261205-090307-20261205-1.a..b",
                             "20261205-090307-20261205-1.a..b/.hidden",
                             "20261205-090307-20261205-1.a..b/Zfolder",
                             "20261205-090307-20261205-1.a..b/Zfolder/inner",
                             "20261205-090307-20261205-1.a..b/a",
                             "20261205-090307-20261205-1.a..b/a/b",
                             "20261205-090307-20261205-1.a..b/a/b/c.txt",
                             "20261205-090307-20261205-1.a..b/empty",
                         }));
  EXPECT_EQ(fileContent(base / "a" / "b" / "c.txt"), "ABCD");
  EXPECT_EQ(fileContent(base / "empty"), "");

  const transfer::SaveDoneResult done = staging_.saveDone("20261205-1.a..b");
  EXPECT_EQ(done.count, 4);
  EXPECT_FALSE(done.error.failed());
  ASSERT_EQ(handedOver_.size(), 1u);
  // Byte order of the names: '.' before upper case before lower case.
  EXPECT_EQ(handedOver_[0],
            (std::vector<std::string>{dir + kSeparator + ".hidden", dir + kSeparator + "Zfolder",
                                      dir + kSeparator + "a", dir + kSeparator + "empty"}));
  EXPECT_TRUE(fs::exists(base / "a" / "b" / "c.txt"));  // the clipboard refers to it

  const transfer::SaveDoneResult again = staging_.saveDone("20261205-1.a..b");
  EXPECT_EQ(again.count, 0);
  EXPECT_EQ(again.error->message(), "keine Dateien empfangen");
  EXPECT_EQ(handedOver_.size(), 1u);
}

TEST_F(StagingTest, ABadChunkKeepsTheFoldersAndWritesNothing) {
  EXPECT_EQ(error(staging_.saveChunk("t", "sub/file", "QUJD-A==", false)),
            "illegal base64 data at input byte 4");
  EXPECT_EQ(error(staging_.saveChunk("t", "sub/file", "QUJD_w==", false)),
            "illegal base64 data at input byte 4");
  EXPECT_EQ(tree(root_), (std::vector<std::string>{"20261205-090307-t", "20261205-090307-t/sub"}));
  const transfer::SaveDoneResult done = staging_.saveDone("t");
  EXPECT_EQ(done.count, 1);
  EXPECT_EQ(handedOver_.at(0),
            std::vector<std::string>{folder("20261205-090307-t") + kSeparator + "sub"});
}

TEST_F(StagingTest, FileSystemFailuresReachThePageAsTheyAre) {
  EXPECT_EQ(error(staging_.saveChunk("t", "blocker", "QQ==", false)), "ok");
  const std::string blocker = folder("20261205-090307-t") + kSeparator + "blocker";
  // A file stands where a folder is wanted.
  const std::string mkdirFailure = error(staging_.saveChunk("t", "blocker/x", "QQ==", false));
  EXPECT_EQ(mkdirFailure.rfind("mkdir " + blocker + ": ", 0), 0u) << mkdirFailure;
  // A folder stands where a file is wanted.
  EXPECT_EQ(error(staging_.saveChunk("t", "dir", "", true)), "ok");
  const std::string openFailure = error(staging_.saveChunk("t", "dir", "QQ==", false));
  EXPECT_EQ(openFailure.rfind("open " + folder("20261205-090307-t") + kSeparator + "dir: ", 0), 0u)
      << openFailure;
  EXPECT_EQ(fileContent(blocker), "A");
}

TEST_F(StagingTest, SaveDoneReportsAMissingFolderAndClipboardFailures) {
  // The staging folder is gone by the end: it cannot be listed.
  EXPECT_NE(error(staging_.saveChunk("t", "x", "!", false)), "ok");
  fs::remove_all(root_);
  const transfer::SaveDoneResult missing = staging_.saveDone("t");
  EXPECT_EQ(missing.count, 0);
  ASSERT_TRUE(missing.error.failed());
  EXPECT_EQ(missing.error->message().rfind("open " + folder("20261205-090307-t") + ": ", 0), 0u)
      << missing.error->message();
  EXPECT_TRUE(handedOver_.empty());

  // The clipboard's failure reaches the page, and the count stands beside it.
  EXPECT_EQ(error(staging_.saveChunk("u", "one", "", false)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("u", "two", "", true)), "ok");
  clipboardError_ = core::Error("Zwischenablage ist belegt");
  const transfer::SaveDoneResult busy = staging_.saveDone("u");
  EXPECT_EQ(busy.count, 2);
  EXPECT_EQ(busy.error->message(), "Zwischenablage ist belegt");
  EXPECT_EQ(busy.toResult().error().message(), "Zwischenablage ist belegt");
  EXPECT_TRUE(fs::exists(root_ / "20261205-090307-u" / "one"));
}

TEST_F(StagingTest, TransfersAreKeptApartAndChunksOfOneGoToItsOneFolder) {
  EXPECT_EQ(error(staging_.saveChunk("first", "f", "QQ==", false)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("second", "f", "Qg==", false)), "ok");
  now_.second += 1;  // later calls of a started transfer keep its folder
  EXPECT_EQ(error(staging_.saveChunk("first", "f", "QQ==", false)), "ok");
  EXPECT_EQ(fileContent(root_ / "20261205-090307-first" / "f"), "AA");
  EXPECT_EQ(fileContent(root_ / "20261205-090307-second" / "f"), "B");
  EXPECT_EQ(staging_.saveDone("first").toResult().value(), 1);
  EXPECT_EQ(tree(root_),
            (std::vector<std::string>{"20261205-090307-first", "20261205-090307-first/f",
                                      "20261205-090307-second", "20261205-090307-second/f"}));
}

// A console may use one id for every transfer. A finished id's next transfer must not land in
// the earlier one's folder, which has the same name when both start in the same second: its
// files would be appended to and handed over mixed, as if they were what was sent.
TEST_F(StagingTest, AFinishedIdsNextTransferGetsAFolderOfItsOwn) {
  const core::LocalTime at{2026, 12, 5, 9, 3, 7};
  const core::LocalTime nextDay{2026, 12, 6, 9, 3, 7};
  const core::LocalTime beforeMidnight{2026, 12, 5, 23, 59, 59};
  const core::LocalTime afterMidnight{2026, 12, 6, 0, 0, 0};
  struct Transfer {
    core::LocalTime start;
    std::string folder;  // the folder it must get
  };
  struct Case {
    std::string what;
    std::vector<Transfer> transfers;
  };
  const Case cases[] = {
      {"two in one second", {{at, "20261205-090307-up"}, {at, "20261205-090307~2-up"}}},
      {"three in one second",
       {{at, "20261205-090307-up"}, {at, "20261205-090307~2-up"}, {at, "20261205-090307~3-up"}}},
      {"the next day at the same time",
       {{at, "20261205-090307-up"}, {nextDay, "20261206-090307-up"}}},
      {"over midnight, then twice in one second",
       {{beforeMidnight, "20261205-235959-up"},
        {afterMidnight, "20261206-000000-up"},
        {afterMidnight, "20261206-000000~2-up"}}},
  };
  // What each transfer sends as a.txt: text, then bytes that are no text.
  struct Sent {
    std::string base64, bytes;
  };
  const Sent sent[] = {
      {"b25l", "one"}, {"dHdvAP8=", std::string("two\0\xff", 5)}, {"dGhyZWUK", "three\n"}};
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    root_ = sandbox_ / ("root" + std::to_string(++run));
    handedOver_.clear();
    std::vector<std::string> expectedTree;
    for (std::size_t i = 0; i < c.transfers.size(); ++i) {
      const Transfer& transfer = c.transfers[i];
      now_ = transfer.start;
      const std::string own = "only" + std::to_string(i) + ".txt";
      // a.txt in two chunks; the clock moves on between them, the folder does not.
      EXPECT_EQ(error(staging_.saveChunk("up", "a.txt", sent[i].base64, false)), "ok");
      now_.second += 1;
      EXPECT_EQ(error(staging_.saveChunk("up", "a.txt", "LQ==", false)), "ok");
      EXPECT_EQ(error(staging_.saveChunk("up", own, "", false)), "ok");
      EXPECT_EQ(staging_.saveDone("up").toResult().value(), 2);
      // The clipboard names this transfer's entries alone.
      ASSERT_EQ(handedOver_.size(), i + 1);
      EXPECT_EQ(handedOver_.back(),
                (std::vector<std::string>{folder(transfer.folder) + kSeparator + "a.txt",
                                          folder(transfer.folder) + kSeparator + own}));
      expectedTree.insert(expectedTree.end(), {transfer.folder, transfer.folder + "/a.txt",
                                               transfer.folder + "/" + own});
    }
    std::sort(expectedTree.begin(), expectedTree.end());
    EXPECT_EQ(tree(root_), expectedTree);
    // Every transfer's file holds what it sent, byte for byte, and nothing of another's.
    for (std::size_t i = 0; i < c.transfers.size(); ++i) {
      EXPECT_EQ(fileContent(root_ / c.transfers[i].folder / "a.txt"), sent[i].bytes + "-") << i;
    }
  }
}

TEST_F(StagingTest, TwinFoldersOfOneIdAreCleanedUpByAgeLikeAnyOther) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(error(staging_.saveChunk("up", "f", "QQ==", false)), "ok");
    EXPECT_FALSE(staging_.saveDone("up").error.failed());
  }
  testing_support::setAge(root_ / "20261205-090307-up", std::chrono::hours(47));
  testing_support::setAge(root_ / "20261205-090307~2-up",
                          std::chrono::hours(48) + std::chrono::seconds(1));
  testing_support::setAge(root_ / "20261205-090307~3-up", std::chrono::hours(49));
  now_.day += 2;
  EXPECT_EQ(error(staging_.saveChunk("up", "f", "QQ==", false)), "ok");
  EXPECT_EQ(tree(root_), (std::vector<std::string>{"20261205-090307-up", "20261205-090307-up/f",
                                                   "20261207-090307-up", "20261207-090307-up/f"}));
}

// Whatever stands in the root under a transfer's name (another run of the program sharing the
// root, a file, a link) is passed over, never entered or appended to.
TEST_F(StagingTest, ANameTakenOnDiskIsPassedOver) {
  const fs::path outside = sandbox_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "a.txt") << "kept";
  struct Case {
    std::string what;
    std::function<bool(const fs::path&)> plant;  // false: cannot be made here
    std::vector<std::string> planted;            // the root's tree the plant leaves
  };
  transfer::Staging otherRun(transfer::StagingSeams{
      [this] { return utf8Of(root_); },
      [this] { return now_; },
      [](const std::vector<std::string>&) -> core::MaybeError { return std::nullopt; },
  });
  const Case cases[] = {
      {"another run's unfinished transfer",
       [&](const fs::path&) {
         return !otherRun.saveChunk("up", "a.txt", "b3RoZXI=", false).failed();
       },
       {"20261205-090307-up", "20261205-090307-up/a.txt"}},
      {"a file",
       [](const fs::path& at) { return static_cast<bool>(std::ofstream(at) << "file"); },
       {"20261205-090307-up"}},
      {"a link to a folder outside",
       [&](const fs::path& at) {
         std::error_code linkError;
         fs::create_directory_symlink(outside, at, linkError);
         return !linkError;  // Wine 8 makes no links
       },
       {"20261205-090307-up"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    root_ = sandbox_ / ("root" + std::to_string(++run));
    fs::create_directories(root_);
    if (!c.plant(root_ / "20261205-090307-up")) {
      std::printf("not tried here: %s\n", c.what.c_str());
      continue;
    }
    EXPECT_EQ(error(staging_.saveChunk("up", "a.txt", "bWluZQ==", false)), "ok");
    EXPECT_EQ(staging_.saveDone("up").count, 1);
    std::vector<std::string> expected = c.planted;
    expected.insert(expected.end(), {"20261205-090307~2-up", "20261205-090307~2-up/a.txt"});
    EXPECT_EQ(tree(root_), expected);
    EXPECT_EQ(fileContent(root_ / "20261205-090307~2-up" / "a.txt"), "mine");
  }
  // The other run's transfer goes on in its own folder.
  root_ = sandbox_ / "root1";
  EXPECT_EQ(error(otherRun.saveChunk("up", "a.txt", "Kw==", false)), "ok");
  EXPECT_EQ(fileContent(root_ / "20261205-090307-up" / "a.txt"), "other+");
  EXPECT_EQ(tree(outside), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(fileContent(outside / "a.txt"), "kept");
}

// Runs of the program that share the root and start a transfer of one id in the same second at
// once: each gets a folder of its own, even where none of them saw the others' in the root.
TEST_F(StagingTest, RunsStartingOneIdAtOnceGetFoldersOfTheirOwn) {
  constexpr int kRuns = 6;
  std::vector<std::unique_ptr<transfer::Staging>> runs;
  std::vector<std::vector<std::string>> handed(kRuns);
  for (int r = 0; r < kRuns; ++r) {
    runs.push_back(std::make_unique<transfer::Staging>(transfer::StagingSeams{
        [this] { return utf8Of(root_); },
        [this] { return now_; },
        [&handed, r](const std::vector<std::string>& paths) -> core::MaybeError {
          handed[r] = paths;
          return std::nullopt;
        },
    }));
  }
  std::atomic<int> ready{0};
  std::vector<std::string> failures(kRuns);
  std::vector<std::thread> threads;
  for (int r = 0; r < kRuns; ++r) {
    threads.emplace_back([&, r] {
      ready.fetch_add(1);
      while (ready.load() < kRuns) std::this_thread::yield();
      // Each run's own byte, "0" to "5", in Base64.
      const char* const data[] = {"MA==", "MQ==", "Mg==", "Mw==", "NA==", "NQ=="};
      const std::string stored = error(runs[r]->saveChunk("up", "a.txt", data[r], false));
      const std::string done = error(runs[r]->saveDone("up").error);
      if (stored != "ok" || done != "ok") failures[r] = stored + ", " + done;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<std::string>(kRuns));
  std::set<std::string> folders;
  for (int r = 0; r < kRuns; ++r) {
    ASSERT_EQ(handed[r].size(), 1u) << r;
    const fs::path file = pathOf(handed[r][0]);
    folders.insert(utf8Of(file.parent_path()));
    EXPECT_EQ(fileContent(file), std::string(1, static_cast<char>('0' + r))) << r;
  }
  EXPECT_EQ(folders.size(), static_cast<std::size_t>(kRuns));
  EXPECT_EQ(tree(root_).size(), 2u * kRuns);
}

TEST_F(StagingTest, ANewTransferRemovesWhatIsOlderThanTwoDays) {
  EXPECT_EQ(error(staging_.saveChunk("t", "f", "", false)), "ok");
  struct Entry {
    std::string name;
    bool folder;
    std::chrono::seconds age;
    bool kept;
  };
  const Entry entries[] = {
      {"old-folder", true, std::chrono::hours(48) + std::chrono::seconds(1), false},
      {"old-file", false, std::chrono::hours(48) + std::chrono::seconds(1), false},
      {"young-folder", true, std::chrono::hours(47), true},
      {"young-file", false, std::chrono::hours(47), true},
  };
  for (const Entry& e : entries) {
    const fs::path path = root_ / e.name;
    if (e.folder) {
      fs::create_directories(path / "inner");
      std::ofstream(path / "inner" / "content") << "x";
    } else {
      fs::create_directories(root_);
      std::ofstream(path) << "x";
    }
    testing_support::setAge(path, e.age);
  }
  // Calls of a transfer that is already running do not clean up.
  EXPECT_EQ(error(staging_.saveChunk("t", "g", "", false)), "ok");
  for (const Entry& e : entries) EXPECT_TRUE(fs::exists(root_ / e.name)) << e.name;
  EXPECT_FALSE(staging_.saveDone("t").error.failed());
  testing_support::setAge(root_ / "young-folder", std::chrono::hours(49));
  // Starting it again does.
  EXPECT_EQ(error(staging_.saveChunk("t", "f", "", false)), "ok");
  for (const Entry& e : entries) {
    EXPECT_EQ(fs::exists(root_ / e.name), e.kept && e.name != "young-folder") << e.name;
  }
  EXPECT_TRUE(fs::exists(root_ / "20261205-090307-t" / "f"));
}

// A transfer left unfinished for two days has its folder removed by the next transfer's cleanup
// and is forgotten with it: its id has nothing to hand over, and its next chunk starts anew.
TEST_F(StagingTest, ATransferWhoseFolderIsPastTheAgeIsForgotten) {
  EXPECT_EQ(error(staging_.saveChunk("old", "f", "QQ==", false)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("young", "f", "QQ==", false)), "ok");
  testing_support::setAge(root_ / "20261205-090307-old", std::chrono::hours(49));
  now_.minute = 4;
  EXPECT_EQ(error(staging_.saveChunk("new", "f", "QQ==", false)), "ok");
  EXPECT_FALSE(fs::exists(root_ / "20261205-090307-old"));
  const transfer::SaveDoneResult gone = staging_.saveDone("old");
  EXPECT_EQ(error(gone.error), "keine Dateien empfangen");
  EXPECT_EQ(error(staging_.saveChunk("old", "g", "Qg==", false)), "ok");
  EXPECT_EQ(fileContent(root_ / "20261205-090407-old" / "g"), "B");
  EXPECT_EQ(staging_.saveDone("old").count, 1);
  EXPECT_EQ(staging_.saveDone("young").count, 1);
}

// On Linux links are planted by other users; on Windows a user's own temporary folder is closed
// to them, but a link or junction there must not lead the files elsewhere either.
TEST_F(StagingTest, ALinkInATransferFolderLeadsNoWriteOut) {
  ASSERT_EQ(error(staging_.saveChunk("t", "f", "QQ==", false)), "ok");
  const fs::path outside = sandbox_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "kept.txt") << "kept";
  const fs::path transfer = root_ / "20261205-090307-t";
  std::error_code linkError;
  fs::create_directory_symlink(outside, transfer / "folder-link", linkError);
  // Wine 8 makes no links: CreateSymbolicLinkW is not implemented there.
  if (linkError) GTEST_SKIP() << "no folder links here: " << linkError.message();
  fs::create_symlink(outside / "kept.txt", transfer / "file-link", linkError);
  if (linkError) GTEST_SKIP() << "no file links here: " << linkError.message();

  const std::string base = utf8Of(transfer) + kSeparator;
  const std::string intoFolder = error(staging_.saveChunk("t", "folder-link/x", "QQ==", false));
  EXPECT_EQ(intoFolder.rfind("mkdir " + base + "folder-link: ", 0), 0u) << intoFolder;
  const std::string asFolder = error(staging_.saveChunk("t", "folder-link/y", "", true));
  EXPECT_EQ(asFolder.rfind("mkdir " + base + "folder-link: ", 0), 0u) << asFolder;
  const std::string intoFile = error(staging_.saveChunk("t", "file-link", "QQ==", false));
  EXPECT_EQ(intoFile.rfind("open " + base + "file-link: ", 0), 0u) << intoFile;
  EXPECT_EQ(tree(outside), std::vector<std::string>{"kept.txt"});
  EXPECT_EQ(fileContent(outside / "kept.txt"), "kept");
}

// Windows' file systems take names that differ only in letter case for one name: the second
// file would be appended to the first, and both would report success.
TEST_F(StagingTest, ANameThatDiffersFromAnEarlierOneOnlyInCaseIsRefused) {
  struct Call {
    std::string name;
    bool isDir;
    std::string result;
  };
  const Call calls[] = {
      {"Readme.txt", false, "ok"},
      {"README.txt", false, "ungültiger Dateiname \"README.txt\""},
      {"Readme.txt", false, "ok"},  // the same spelling: appended, as before
      {"Docs\\Plan.txt", false, "ok"},
      {"docs/other.txt", false, "ungültiger Dateiname \"docs/other.txt\""},  // an earlier folder
      {"Docs/PLAN.TXT", false, "ungültiger Dateiname \"Docs/PLAN.TXT\""},
      {"Docs/plan.txt/x", true, "ungültiger Dateiname \"Docs/plan.txt/x\""},
      {"Docs/Sub", true, "ok"},
      {"DOCS/sub", true, "ungültiger Dateiname \"DOCS/sub\""},
      {"Docs/Sub/a", false, "ok"},
      {"readme.txt/inner", true, "ungültiger Dateiname \"readme.txt/inner\""},  // file vs folder
      // Beyond ASCII, as Windows compares names: umlauts and Greek letters have their case too.
      {"Ärger.txt", false, "ok"},
      {"ärger.txt", false, "ungültiger Dateiname \"ärger.txt\""},
      {"σ", false, "ok"},
      {"Σ", false, "ungültiger Dateiname \"Σ\""},
      // Letters without a case of their own stay apart.
      {"straße", false, "ok"},
      {"STRASSE", false, "ok"},
  };
  for (const Call& call : calls) {
    EXPECT_EQ(error(staging_.saveChunk("t", call.name, "QQ==", call.isDir)), call.result)
        << call.name;
  }
  const fs::path base = root_ / "20261205-090307-t";
  EXPECT_EQ(tree(base),
            (std::vector<std::string>{"Docs", "Docs/Plan.txt", "Docs/Sub", "Docs/Sub/a",
                                      "Readme.txt", "STRASSE", "straße", "Ärger.txt", "σ"}));
  EXPECT_EQ(fileContent(base / "Readme.txt"), "AA");
  EXPECT_EQ(staging_.saveDone("t").count, 6);

  // A new transfer starts with no names taken, and another transfer's names are its own.
  now_.second += 1;
  EXPECT_EQ(error(staging_.saveChunk("t", "README.txt", "QQ==", false)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("u", "readme.txt", "QQ==", false)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("u", "README.TXT", "QQ==", false)),
            "ungültiger Dateiname \"README.TXT\"");
}

// "earlier" is any earlier call of the transfer that passed the name rules, whatever the file
// system made of it, so a page gets one answer on every system.
TEST_F(StagingTest, ACaseTwinOfAFailedCallIsRefusedToo) {
  EXPECT_EQ(error(staging_.saveChunk("t", "Data.bin", "not base64", false)),
            "illegal base64 data at input byte 3");
  EXPECT_EQ(error(staging_.saveChunk("t", "data.bin", "QQ==", false)),
            "ungültiger Dateiname \"data.bin\"");
  EXPECT_EQ(error(staging_.saveChunk("t", "Data.bin", "QQ==", false)), "ok");
}

TEST_F(StagingTest, IdsThatDifferOnlyInCaseGetFoldersOfTheirOwn) {
  EXPECT_EQ(error(staging_.saveChunk("abc", "f", "QQ==", false)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("ABC", "f", "Qg==", false)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("aBc", "f", "Qw==", false)), "ok");
  // A twin whose folder is not made yet holds its name as well.
  EXPECT_EQ(error(staging_.saveChunk("xy", "bad", "!", false)),
            "illegal base64 data at input byte 0");
  fs::remove_all(root_ / "20261205-090307-xy");
  EXPECT_EQ(error(staging_.saveChunk("XY", "f", "RA==", false)), "ok");
  // An id that looks like a twin's folder name keeps the plain form.
  EXPECT_EQ(error(staging_.saveChunk("2-abc", "f", "RQ==", false)), "ok");
  EXPECT_EQ(tree(root_),
            (std::vector<std::string>{"20261205-090307-2-abc", "20261205-090307-2-abc/f",
                                      "20261205-090307-abc", "20261205-090307-abc/f",
                                      "20261205-090307~2-ABC", "20261205-090307~2-ABC/f",
                                      "20261205-090307~2-XY", "20261205-090307~2-XY/f",
                                      "20261205-090307~3-aBc", "20261205-090307~3-aBc/f"}));
  EXPECT_EQ(fileContent(root_ / "20261205-090307-abc" / "f"), "A");
  EXPECT_EQ(fileContent(root_ / "20261205-090307~2-ABC" / "f"), "B");
  EXPECT_EQ(fileContent(root_ / "20261205-090307~3-aBc" / "f"), "C");

  // Finished and started again in the same second: each id gets the next number no folder has.
  for (const char* id : {"abc", "ABC", "aBc"}) EXPECT_EQ(staging_.saveDone(id).count, 1) << id;
  EXPECT_EQ(error(staging_.saveChunk("aBc", "f", "Qw==", false)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("ABC", "f", "Qg==", false)), "ok");
  EXPECT_EQ(fileContent(root_ / "20261205-090307~2-ABC" / "f"), "B");
  EXPECT_EQ(fileContent(root_ / "20261205-090307~3-aBc" / "f"), "C");
  EXPECT_EQ(fileContent(root_ / "20261205-090307~4-aBc" / "f"), "C");
  EXPECT_EQ(fileContent(root_ / "20261205-090307~5-ABC" / "f"), "B");
  EXPECT_EQ(staging_.saveDone("ABC").count, 1);
  ASSERT_FALSE(handedOver_.empty());
  EXPECT_EQ(handedOver_.back(),
            std::vector<std::string>{utf8Of(root_ / "20261205-090307~5-ABC") + kSeparator + "f"});

  // Twins' folders are cleaned up like any other.
  testing_support::setAge(root_ / "20261205-090307~3-aBc", std::chrono::hours(49));
  now_.second += 1;
  EXPECT_EQ(error(staging_.saveChunk("new", "f", "", false)), "ok");
  EXPECT_FALSE(fs::exists(root_ / "20261205-090307~3-aBc"));
}

// A folder of a running transfer that is removed, or replaced by a link, from outside between
// two chunks fails the next chunk with the file system's error: no write elsewhere, and no
// chunk lost without a word. The call after that makes the folders anew.
TEST_F(StagingTest, AFolderRemovedOrReplacedBetweenChunksFailsTheNextChunk) {
  const fs::path transfer = root_ / "20261205-090307-t";
  const std::string base = utf8Of(transfer);
  ASSERT_EQ(error(staging_.saveChunk("t", "sub/f", "QQ==", false)), "ok");
  ASSERT_EQ(error(staging_.saveChunk("t", "sub/f", "QQ==", false)), "ok");

  fs::remove_all(transfer / "sub");
  const std::string removed = error(staging_.saveChunk("t", "sub/f", "Qg==", false));
  EXPECT_EQ(removed.rfind("open " + base + kSeparator + "sub", 0), 0u) << removed;
  EXPECT_FALSE(fs::exists(transfer / "sub"));
  EXPECT_EQ(error(staging_.saveChunk("t", "sub/f", "Qw==", false)), "ok");
  EXPECT_EQ(fileContent(transfer / "sub" / "f"), "C");

  // The whole staging folder, too.
  fs::remove_all(transfer);
  const std::string whole = error(staging_.saveChunk("t", "sub/f", "RA==", false));
  EXPECT_EQ(whole.rfind("open " + base, 0), 0u) << whole;
  EXPECT_EQ(error(staging_.saveChunk("t", "sub/f", "RQ==", false)), "ok");
  EXPECT_EQ(fileContent(transfer / "sub" / "f"), "E");

  // The staging root, when only folders are announced: made anew by the next call at the latest
  // (the held root on Linux fails the first one; Windows holds nothing between calls).
  fs::remove_all(root_);
  const std::string rootGone = error(staging_.saveChunk("t", "sub", "", true));
  EXPECT_TRUE(rootGone == "ok" || rootGone.rfind("mkdir " + base, 0) == 0) << rootGone;
  EXPECT_EQ(error(staging_.saveChunk("t", "sub", "", true)), "ok");
  EXPECT_TRUE(fs::is_directory(transfer / "sub"));
  EXPECT_EQ(error(staging_.saveChunk("t", "sub/f", "RQ==", false)), "ok");

  const fs::path outside = sandbox_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "f") << "kept";
  fs::remove_all(transfer / "sub");
  std::error_code linkError;
  fs::create_directory_symlink(outside, transfer / "sub", linkError);
  // Wine 8 makes no links: CreateSymbolicLinkW is not implemented there.
  if (linkError) GTEST_SKIP() << "no folder links here: " << linkError.message();
  const std::string replaced = error(staging_.saveChunk("t", "sub/f", "Rg==", false));
  EXPECT_EQ(replaced.rfind("open " + base + kSeparator + "sub", 0), 0u) << replaced;
  const std::string again = error(staging_.saveChunk("t", "sub/f", "Rg==", false));
  EXPECT_EQ(again.rfind("mkdir " + base + kSeparator + "sub: ", 0), 0u) << again;
  EXPECT_EQ(tree(outside), std::vector<std::string>{"f"});
  EXPECT_EQ(fileContent(outside / "f"), "kept");
}

// Windows' own limit of 260 characters for a path: a tree deeper than that arrives whole. (Wine
// does not enforce that limit, so under Wine this passes without the long form too; on Windows
// it is the test of it.)
TEST_F(StagingTest, AFolderTreeDeeperThanMaxPathArrivesWhole) {
  std::string name;
  for (int level = 0; level < 14; ++level)
    name += "folder-of-the-received-tree-" + std::to_string(level) + "/";
  ASSERT_GT(utf8Of(root_).size() + name.size(), 400u);
  EXPECT_EQ(error(staging_.saveChunk("deep", name + "inner", "", true)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("deep", name + "file.txt", "QUI=", false)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("deep", name + "file.txt", "Qw==", false)), "ok");
  const fs::path file = root_ / "20261205-090307-deep" / pathOf(name + "file.txt");
  EXPECT_EQ(fileContent(file), "ABC");
  EXPECT_TRUE(fs::is_directory(root_ / "20261205-090307-deep" / pathOf(name + "inner")));
  EXPECT_EQ(staging_.saveDone("deep").count, 1);
  // The cleanup reaches to the bottom of it.
  testing_support::setAge(root_ / "20261205-090307-deep", std::chrono::hours(49));
  EXPECT_EQ(error(staging_.saveChunk("next", "f", "", false)), "ok");
  EXPECT_FALSE(fs::exists(root_ / "20261205-090307-deep"));
}

TEST_F(StagingTest, TransfersOfSeveralThreadsProceedSideBySide) {
  constexpr int kThreads = 4;
  constexpr int kChunks = 25;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      const std::string own = "own" + std::to_string(t);
      for (int chunk = 0; chunk < kChunks; ++chunk) {
        // Each thread appends to a file of its own transfer and to its own file of a shared one.
        for (const auto& [id, name] : {std::pair<std::string, std::string>{own, "data"},
                                       {"shared", "from" + std::to_string(t)}}) {
          if (core::MaybeError e = staging_.saveChunk(id, name, "QUJD", false); e.failed()) {
            failures[t] = e->message();
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<std::string>(kThreads));
  std::string expected;
  for (int chunk = 0; chunk < kChunks; ++chunk) expected += "ABC";
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(fileContent(root_ / ("20261205-090307-own" + std::to_string(t)) / "data"), expected);
    EXPECT_EQ(fileContent(root_ / "20261205-090307-shared" / ("from" + std::to_string(t))),
              expected);
  }
  EXPECT_EQ(staging_.saveDone("shared").count, kThreads);
}

}  // namespace
