#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "transfer/staging.h"
#include "transfer/staging_platform.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(StagingRootLinux, LivesInTheRuntimeFolderElseInAFolderOfTheUsersOwn) {
  const std::string user = std::to_string(getuid());
  struct Case {
    const char* runtime;
    const char* temporary;
    std::string expected;
  };
  const Case cases[] = {
      {"/run/user/1000", "/var/tmp", "/run/user/1000/VeskRemoteTechniker"},
      {"/run/user/1000/", nullptr, "/run/user/1000/VeskRemoteTechniker"},
      {nullptr, "/var/tmp", "/var/tmp/VeskRemoteTechniker-" + user},
      {"", nullptr, "/tmp/VeskRemoteTechniker-" + user},
      {"relative", "also-relative", "/tmp/VeskRemoteTechniker-" + user},
  };
  for (const Case& c : cases) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    ScopedEnv temporary("TMPDIR", c.temporary);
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
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  static std::string error(const core::MaybeError& error) {
    return error ? error->message() : "ok";
  }

  fs::path sandbox_;
};

TEST_F(StagingRootPreparation, MakesTheRootPrivateAndRefusesWhatIsNotTheUsersFolder) {
  const fs::path fresh = sandbox_ / "fresh";
  EXPECT_EQ(error(transfer::platform::prepareStagingRoot(fresh)), "ok");
  EXPECT_EQ(mode(fresh), 0700u);

  const fs::path open = sandbox_ / "open";
  fs::create_directory(open);
  chmod(open.c_str(), 0777);
  EXPECT_EQ(error(transfer::platform::prepareStagingRoot(open)), "ok");
  EXPECT_EQ(mode(open), 0700u);

  // A link placed there by someone else would lead the files elsewhere.
  const fs::path elsewhere = sandbox_ / "elsewhere";
  fs::create_directory(elsewhere);
  const fs::path link = sandbox_ / "link";
  fs::create_directory_symlink(elsewhere, link);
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
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(error(transfer::platform::prepareStagingRoot(foreign)),
              "mkdir " + foreign.string() + ": File exists");
  }

  const fs::path missingParent = sandbox_ / "missing" / "root";
  EXPECT_EQ(error(transfer::platform::prepareStagingRoot(missingParent)),
            "mkdir " + missingParent.string() + ": No such file or directory");
}

}  // namespace
