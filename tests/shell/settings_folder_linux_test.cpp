// Settings folders that others planted or may write to, and files in them that are no plain files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "scoped_log.h"
#include "shell/settings.h"
#include "shell/startup.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::fileContent;

unsigned mode(const fs::path& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class SettingsFolder : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = base_ / "VeskRemote" / "Techniker";
    fs::create_directories(folder_);
    std::ofstream(base_ / "victim.txt") << "other data";

    steps_.appVersion = "1.2.3";
    steps_.defaultServer = "https://default.example";
    steps_.settingsFolder = [this] { return folder_.string(); };
    steps_.selfUpdate = [this](const std::string& server) {
      servers_.push_back(server);
      return true;  // ends start-up there
    };
  }
  // The server start-up went on with.
  std::string start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "vesktech");
    servers_.clear();
    EXPECT_EQ(shell::runStartup(args, steps_), 0);
    return servers_.size() == 1 ? servers_[0] : "<no update check>";
  }
  void storeConfig(const std::string& server) {
    std::ofstream(folder_ / "config.json") << shell::encodeConfig(server);
  }

  testsupport::TempFolder temp_{"settings-folder"};
  const fs::path base_ = temp_.path();
  // Start-up opens its log in the folder; the log of the tests after this one stays where it was.
  testsupport::ScopedLogDestination log_;
  fs::path folder_;
  std::vector<std::string> servers_;
  shell::StartupSteps steps_;
};

TEST_F(SettingsFolder, AFolderOpenToOthersIsClosedAndUsed) {
  chmod(folder_.c_str(), 0777);
  storeConfig("https://stored.example");
  EXPECT_EQ(start(), "https://stored.example");
  EXPECT_EQ(mode(folder_), 0700u);
}

TEST_F(SettingsFolder, AFolderOfAnotherUserIsNotUsed) {
  if (getuid() != 0) GTEST_SKIP() << "only a superuser can make another user's folder";
  storeConfig("https://attacker.example");
  std::ofstream(folder_ / "techniker.log") << "their log";
  ASSERT_EQ(chown(folder_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(start({"-server", "https://mine.example"}), "https://default.example");
  EXPECT_EQ(fileContent(folder_ / "techniker.log"), "their log");
  EXPECT_EQ(fileContent(folder_ / "config.json"), shell::encodeConfig("https://attacker.example"));
}

TEST_F(SettingsFolder, AFolderBelowOneThatOthersMayReplaceIsNotUsed) {
  storeConfig("https://attacker.example");
  chmod((base_ / "VeskRemote").c_str(), 0777);
  EXPECT_EQ(start(), "https://default.example");
  // With the sticky bit others may add entries but not replace this user's.
  chmod((base_ / "VeskRemote").c_str(), 01777);
  EXPECT_EQ(start(), "https://attacker.example");
}

TEST_F(SettingsFolder, ALinkInPlaceOfTheFolderIsNotUsed) {
  fs::remove_all(folder_);
  fs::create_directory(base_ / "elsewhere");
  std::ofstream(base_ / "elsewhere" / "config.json") << shell::encodeConfig("https://linked");
  fs::create_directory_symlink(base_ / "elsewhere", folder_);
  EXPECT_EQ(start(), "https://default.example");
  EXPECT_FALSE(fs::exists(base_ / "elsewhere" / "techniker.log"));
}

TEST_F(SettingsFolder, LinksInTheFolderLeadNoWriteElsewhere) {
  // The log stays on standard error; the folder itself is sound, so the settings are used.
  fs::create_symlink(base_ / "victim.txt", folder_ / "techniker.log");
  EXPECT_EQ(start({"-server", "https://new.example"}), "https://new.example");
  EXPECT_EQ(fileContent(base_ / "victim.txt"), "other data");

  fs::remove(folder_ / "techniker.log");
  fs::remove(folder_ / "config.json");
  fs::create_symlink(base_ / "victim.txt", folder_ / "config.json");
  EXPECT_EQ(start({"-server", "https://new.example"}), "https://default.example");
  EXPECT_EQ(fileContent(base_ / "victim.txt"), "other data");
}

TEST_F(SettingsFolder, AConfigThatIsNoPlainFileOrTooLongGivesTheDefaultPromptly) {
  // A pipe nobody writes to would hold a reading start-up for ever.
  ASSERT_EQ(mkfifo((folder_ / "config.json").c_str(), 0600), 0);
  EXPECT_EQ(start(), "https://default.example");
  fs::remove(folder_ / "config.json");

  // Endless bytes behind a link.
  fs::create_symlink("/dev/zero", folder_ / "config.json");
  EXPECT_EQ(start(), "https://default.example");
  fs::remove(folder_ / "config.json");

  const std::string document = shell::encodeConfig("https://padded.example");
  std::ofstream(folder_ / "config.json")
      << document << std::string(shell::kMaxConfigBytes - document.size(), ' ');
  EXPECT_EQ(start(), "https://padded.example");
  std::ofstream(folder_ / "config.json", std::ios::app) << ' ';
  EXPECT_EQ(start(), "https://default.example");
}

}  // namespace
