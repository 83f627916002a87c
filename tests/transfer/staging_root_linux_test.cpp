/*
 * Checks on a real file system where the staging root lies, that it is made private, and that
 * links, pipes or foreign folders planted in it lead no write or cleanup elsewhere. Each fixture
 * works in a random sandbox folder that it removes at the end. PlantedStaging points the
 * environment at that sandbox, fixes the clock and collects the paths handed over, then drives
 * saveChunk(), cleanupSaves(), saveDone() and releaseIdle() against a victim folder that must stay
 * as it was. The last test counts open descriptors to see when transfers hold the root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "scoped_environment.h"
#include "temp_folder.h"
#include "transfer/staging.h"
#include "transfer/staging_platform.h"

namespace {

namespace fs = std::filesystem;
using testsupport::fileContent;

// An unset variable as the tables write it: a null text.
std::optional<std::string> textOrUnset(const char* value) {
  // A std::string must not be built from a null pointer, hence the test first.
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

TEST(StagingRootLinux, LivesInTheRuntimeFolderElseInAFolderOfTheUsersOwn) {
  const std::string user = std::to_string(getuid());
  struct Case {
    const char* runtime;
    const char* temporary;
    std::string expected;
  };
  // An absolute runtime folder wins, with or without a slash at its end. An empty or relative
  // value counts as unset, and with no usable temporary folder either the root goes below /tmp.
  // Outside the runtime folder the user's id is added to the name.
  const Case cases[] = {
      {"/run/user/1000", "/var/tmp", "/run/user/1000/VeskRemoteTechniker"},
      {"/run/user/1000/", nullptr, "/run/user/1000/VeskRemoteTechniker"},
      {nullptr, "/var/tmp", "/var/tmp/VeskRemoteTechniker-" + user},
      {"", nullptr, "/tmp/VeskRemoteTechniker-" + user},
      {"relative", "also-relative", "/tmp/VeskRemoteTechniker-" + user},
  };
  for (const Case& c : cases) {
    // Both variables are put back at the end of each round, so no case sees the values of the one
    // before.
    const testsupport::ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", textOrUnset(c.runtime));
    const testsupport::ScopedEnvironmentVariable temporary("TMPDIR", textOrUnset(c.temporary));
    EXPECT_EQ(transfer::saveBase(), c.expected);
  }
}

class StagingRootPreparation : public testing::Test {
 protected:
  StagingRootPreparation()
      : sandbox_(fs::temp_directory_path() /
                 ("staging-root-test-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(sandbox_);
  }
  ~StagingRootPreparation() override { fs::remove_all(sandbox_); }

  static unsigned mode(const fs::path& path) {
    struct stat info;
    // lstat() reports a link's own mode, not its target's. A missing entry gives 0, which differs
    // from the 0700 the tests expect.
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  static std::string error(const core::MaybeError& error) {
    // Success gets a text too, so one string comparison covers both outcomes and a failed check
    // prints the message.
    return error.failed() ? error->message() : "ok";
  }

  fs::path sandbox_;
};

TEST_F(StagingRootPreparation, MakesTheRootPrivateAndRefusesWhatIsNotTheUsersFolder) {
  const fs::path fresh = sandbox_ / "fresh";
  EXPECT_EQ(error(transfer::platform::prepareStagingRoot(fresh)), "ok");
  EXPECT_EQ(mode(fresh), 0700u);

  const fs::path open = sandbox_ / "open";
  fs::create_directory(open);
  // The mode given at creation is cut by the umask; chmod() sets it exactly. A folder of the
  // user's own that is too open is tightened, not refused.
  chmod(open.c_str(), 0777);
  EXPECT_EQ(error(transfer::platform::prepareStagingRoot(open)), "ok");
  EXPECT_EQ(mode(open), 0700u);

  // A link placed there by someone else would lead the files elsewhere.
  const fs::path elsewhere = sandbox_ / "elsewhere";
  fs::create_directory(elsewhere);
  const fs::path link = sandbox_ / "link";
  fs::create_directory_symlink(elsewhere, link);
  // The link leads to a real folder of the same user, so following it would have succeeded. The
  // error shows that the link itself was judged.
  EXPECT_EQ(error(transfer::platform::prepareStagingRoot(link)),
            "mkdir " + link.string() + ": File exists");

  const fs::path file = sandbox_ / "file";
  std::ofstream(file) << "x";
  EXPECT_EQ(error(transfer::platform::prepareStagingRoot(file)),
            "mkdir " + file.string() + ": File exists");

  // Another user's folder of that name. Only a superuser can make one to test with.
  if (getuid() == 0) {
    const fs::path foreign = sandbox_ / "foreign";
    fs::create_directory(foreign);
    // Changes the owner only, so that ownership alone is the reason for the refusal.
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(error(transfer::platform::prepareStagingRoot(foreign)),
              "mkdir " + foreign.string() + ": File exists");
  }

  // Only the last folder of the path is made; a missing parent is an error.
  const fs::path missingParent = sandbox_ / "missing" / "root";
  EXPECT_EQ(error(transfer::platform::prepareStagingRoot(missingParent)),
            "mkdir " + missingParent.string() + ": No such file or directory");
}

// Sets the modification time of the entry itself, a link included, to `age` before now.
void setOwnAge(const fs::path& path, std::chrono::seconds age) {
  // The first entry is the access time, left alone by UTIME_OMIT; the second is the modification
  // time in whole seconds.
  const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - age.count(), 0}};
  // Without AT_SYMLINK_NOFOLLOW the time of the link's target would change and the link would
  // still look new.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Every entry below `folder` with the content of its files, sorted; links are not followed.
std::vector<std::string> contents(const fs::path& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string line = entry.path().lexically_relative(folder).string();
    // A file shows as "name=content" and a folder as its bare name, so one comparison finds added,
    // removed and changed entries alike.
    if (entry.is_regular_file()) line += "=" + fileContent(entry.path());
    entries.push_back(line);
  }
  // Directory iteration has no fixed order, so the lines are sorted to compare with a written
  // list.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Another user's victim folder beside a staging whose root is computed from the environment, as
// the program computes it.
class PlantedStaging : public StagingRootPreparation {
 protected:
  // The members are built in the order of their declaration, and that order counts: the sandbox of
  // the base class exists first, then TMPDIR points to it, and only then does saveBase() compute
  // root_. The fixed time 2026-12-05 09:03:07 makes the folder of transfer "t" predictable:
  // "20261205-090307-t".
  PlantedStaging()
      : runtime_("XDG_RUNTIME_DIR", std::nullopt),
        temporary_("TMPDIR", sandbox_.string()),
        root_(transfer::saveBase()),
        victim_(sandbox_ / "victim"),
        staging_(transfer::StagingSeams{
            &transfer::saveBase,
            [] { return core::LocalTime{2026, 12, 5, 9, 3, 7}; },
            [this](const std::vector<std::string>& paths) -> core::MaybeError {
              handedOver_.push_back(paths);
              return std::nullopt;
            },
        }) {
    fs::create_directories(victim_ / "projects");
    std::ofstream(victim_ / "thesis.txt") << "years of work";
    std::ofstream(victim_ / "projects" / "plan.txt") << "plan";
    // Old enough for the cleanup, were it to look there.
    setOwnAge(victim_ / "projects", std::chrono::hours(100));
    // Ages are set after everything is written, because writing a file or adding an entry to a
    // folder renews its modification time.
    setOwnAge(victim_ / "thesis.txt", std::chrono::hours(100));
  }

  testsupport::ScopedEnvironmentVariable runtime_;
  testsupport::ScopedEnvironmentVariable temporary_;
  fs::path root_;
  fs::path victim_;
  // Declared before staging_, whose callback writes to it, so it outlives staging_.
  std::vector<std::vector<std::string>> handedOver_;
  transfer::Staging staging_;
};

// In the sorted order that contents() returns.
const std::vector<std::string> kVictim = {"projects", "projects/plan.txt=plan",
                                          "thesis.txt=years of work"};

TEST_F(PlantedStaging, ARootLinkedToAnotherFolderIsNeitherCleanedNorWritten) {
  // Makes sure that the link is planted at the very path the staging will use; otherwise the test
  // would prove nothing.
  ASSERT_EQ(root_, sandbox_ / ("VeskRemoteTechniker-" + std::to_string(getuid())));
  fs::create_directory_symlink(victim_, root_);
  EXPECT_EQ(error(staging_.saveChunk("t", "f", "QQ==", false)),
            "mkdir " + root_.string() + ": File exists");
  // A folder entry is refused just like the file chunk above, so neither way of writing passes the
  // linked root.
  EXPECT_EQ(error(staging_.saveChunk("t", "d", "", true)),
            "mkdir " + root_.string() + ": File exists");
  EXPECT_EQ(contents(victim_), kVictim);
  EXPECT_TRUE(fs::is_symlink(root_));
}

TEST_F(PlantedStaging, ARootOpenToOthersIsNotCleanedBeforeItIsMadePrivate) {
  fs::create_directory(root_);
  chmod(root_.c_str(), 0777);
  std::ofstream(root_ / "old") << "x";
  setOwnAge(root_ / "old", std::chrono::hours(100));
  // The entry is old enough to be removed, yet a root with mode 0777 is left untouched here. The
  // next chunk is what makes it private.
  staging_.cleanupSaves();
  EXPECT_TRUE(fs::exists(root_ / "old"));
  EXPECT_EQ(error(staging_.saveChunk("t", "f", "QQ==", false)), "ok");
  EXPECT_EQ(mode(root_), 0700u);
}

TEST_F(PlantedStaging, CleanupRemovesOldLinksThemselvesAndNothingTheyLeadTo) {
  fs::create_directory(root_, sandbox_);
  // Private from the start, so that the cleanup is not held back as in the test before.
  chmod(root_.c_str(), 0700);
  fs::create_directory_symlink(victim_, root_ / "folder-link");
  fs::create_symlink(victim_ / "thesis.txt", root_ / "file-link");
  fs::create_directories(root_ / "old-transfer");
  fs::create_directory_symlink(victim_, root_ / "old-transfer" / "inner-link");
  // Aged only after all links exist, since adding "inner-link" renews the time of "old-transfer".
  // An age of 49 hours is enough for removal.
  for (const char* name : {"folder-link", "file-link", "old-transfer/inner-link", "old-transfer"}) {
    setOwnAge(root_ / name, std::chrono::hours(49));
  }
  // cleanupSaves() is not called here: the first chunk of a transfer sets off the cleanup itself.
  EXPECT_EQ(error(staging_.saveChunk("t", "f", "QQ==", false)), "ok");
  EXPECT_EQ(contents(root_),
            (std::vector<std::string>{"20261205-090307-t", "20261205-090307-t/f=A"}));
  EXPECT_EQ(contents(victim_), kVictim);
}

TEST_F(PlantedStaging, LinksInTheRootOrInATransferFolderLeadNoWriteOutOfStaging) {
  // Creates the transfer's folder, so that the links below can be planted while the transfer is
  // under way.
  ASSERT_EQ(error(staging_.saveChunk("t", "sub/f", "QQ==", false)), "ok");
  const fs::path transfer = root_ / "20261205-090307-t";
  fs::create_directory_symlink(victim_, transfer / "folder-link");
  fs::create_directory_symlink(victim_, transfer / "sub" / "deeper-link");
  fs::create_symlink(victim_ / "thesis.txt", transfer / "file-link");
  fs::create_symlink(victim_ / "new.txt", transfer / "dangling-link");
  // The staging folder of the next transfer, planted before it starts: passed over.
  fs::create_directory_symlink(victim_, root_ / "20261205-090307-u");

  struct Case {
    std::string id, name;
    bool isDir;
    std::string failure;  // the start of the error
  };
  // The cases cover a link as a parent, as the folder itself, one level deeper, and in place of a
  // file, with and without an existing target.
  const std::string t = transfer.string();
  const Case cases[] = {
      {"t", "folder-link/x", false, "mkdir " + t + "/folder-link: "},
      {"t", "folder-link/x", true, "mkdir " + t + "/folder-link: "},
      {"t", "folder-link", true, "mkdir " + t + "/folder-link: "},
      {"t", "sub/deeper-link/x", false, "mkdir " + t + "/sub/deeper-link: "},
      {"t", "file-link", false, "open " + t + "/file-link: "},
      {"t", "dangling-link", false, "open " + t + "/dangling-link: "},
  };
  for (const Case& c : cases) {
    const std::string failure = error(staging_.saveChunk(c.id, c.name, "QQ==", c.isDir));
    // rfind() from position 0 matches only at the start. The failing step and path are fixed,
    // while the system's reason after them is left open.
    EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << c.name << ": " << failure;
  }
  // The planted link occupies "20261205-090307-u", so this transfer gets "20261205-090307~2-u"
  // instead, and its second chunk must find that same folder.
  EXPECT_EQ(error(staging_.saveChunk("u", "f", "QQ==", false)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("u", "d", "", true)), "ok");
  EXPECT_EQ(staging_.saveDone("u").count, 2);
  ASSERT_FALSE(handedOver_.empty());
  // The folder "d" comes before "f" although it was saved after it.
  EXPECT_EQ(handedOver_.back(),
            (std::vector<std::string>{(root_ / "20261205-090307~2-u" / "d").string(),
                                      (root_ / "20261205-090307~2-u" / "f").string()}));
  EXPECT_TRUE(fs::is_symlink(root_ / "20261205-090307-u"));
  EXPECT_EQ(contents(victim_), kVictim);
  // The refused writes have not disturbed what the transfer had already stored.
  EXPECT_EQ(fileContent(transfer / "sub" / "f"), "A");
}

TEST_F(PlantedStaging, APipeInPlaceOfAFileIsRefusedWithoutWaiting) {
  ASSERT_EQ(error(staging_.saveChunk("t", "f", "QQ==", false)), "ok");
  const fs::path pipe = root_ / "20261205-090307-t" / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // No reader: a blocking open would wait for one for ever.
  const std::string failure = error(staging_.saveChunk("t", "pipe", "QQ==", false));
  EXPECT_EQ(failure.rfind("open " + pipe.string() + ": ", 0), 0u) << failure;
  // With a reader the pipe opens, and is refused as no regular file.
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  // O_NONBLOCK lets the reading end open at once, without a writer.
  ASSERT_GE(reader, 0);
  EXPECT_EQ(error(staging_.saveChunk("t", "pipe", "QQ==", false)),
            "open " + pipe.string() + ": Invalid argument");
  char byte;
  // Zero means no writer is left, a negative result that nothing is waiting; either way no byte
  // went into the pipe.
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
}

}  // namespace

namespace {

std::size_t openDescriptors() {
  // The listing holds a descriptor of its own while it counts. Every call includes it, so
  // comparing two counts is still exact.
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

}  // namespace

// Transfers that never reach saveDone (a window closed mid-transfer): each holds the root open
// while it runs, and lets go once idle; its next chunk opens it again and lands in its folder.
TEST_F(PlantedStaging, IdleTransfersLetGoOfTheRootAndTakeItUpAtTheirNextChunk) {
  const std::size_t before = openDescriptors();
  constexpr int kAbandoned = 20;
  for (int i = 0; i < kAbandoned; ++i) {
    const std::string id = "t" + std::to_string(i);
    ASSERT_EQ(error(staging_.saveChunk(id, "sub/f", "QQ==", false)), "ok") << id;
  }
  // At least one descriptor per transfer; how many more each one needs is left open.
  EXPECT_GE(openDescriptors(), before + kAbandoned);
  // Not idle yet: nothing is let go.
  staging_.releaseIdle(std::chrono::steady_clock::now());
  EXPECT_GE(openDescriptors(), before + kAbandoned);
  // The time is an argument, so the test moves it forward by the idle limit instead of waiting.
  staging_.releaseIdle(std::chrono::steady_clock::now() + transfer::Staging::kIdleRelease);
  EXPECT_EQ(openDescriptors(), before);

  // "Qg==" is "B" and is appended to the "A" stored before the release, giving "AB". A transfer
  // that began anew would have left "B" in another folder.
  EXPECT_EQ(error(staging_.saveChunk("t3", "sub/f", "Qg==", false)), "ok");
  EXPECT_EQ(error(staging_.saveChunk("t3", "g", "Qw==", false)), "ok");
  EXPECT_EQ(fileContent(root_ / "20261205-090307-t3" / "sub" / "f"), "AB");
  EXPECT_EQ(fileContent(root_ / "20261205-090307-t3" / "g"), "C");
  EXPECT_EQ(staging_.saveDone("t3").count, 2);
  // saveDone() lets go at once, with no idle time needed.
  EXPECT_EQ(openDescriptors(), before);
}
