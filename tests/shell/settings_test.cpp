#include "shell/settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/file.h"
#include "core/path.h"
#include "temp_folder.h"

namespace {

TEST(Config, EncodesTheServerByteForByte) {
  EXPECT_EQ(shell::encodeConfig("https://a.example/x"), R"({"server":"https://a.example/x"})");
  EXPECT_EQ(shell::encodeConfig("https://a/?x=1&y=<2>"),
            R"({"server":"https://a/?x=1\u0026y=\u003c2\u003e"})");
  EXPECT_EQ(shell::encodeConfig(""), R"({"server":""})");
}

TEST(Config, DecodesTheServerOrNothing) {
  struct Case {
    std::string file;
    std::string server;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {R"({"server":"https://a"})", "https://a"},
      {" \n{\"server\" : \"https://a\"}\r\n\t", "https://a"},
      {R"({"Server":"https://caps"})", "https://caps"},
      {R"({"server":"a\u0026b"})", "a&b"},
      {R"({"server":"first","SERVER":"later"})", "later"},
      {R"({"server":"kept","server":null})", "kept"},
      {"\xef\xbb\xbf{\"server\":\"https://bom\"}", ""},
      {R"({"server":"x"} trailing)", ""},
      {R"({"server":8080})", ""},
      {R"({"server":8080,"server":"x"})", ""},
      {R"({"server":"x",})", ""},
      {"null", ""},
      {"[]", ""},
      {"", ""},
      {R"({"server":"a\u0000b"})", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::decodeConfigServer(c.file), c.server) << testing::PrintToString(c.file);
  }
}

class StoredServer : public testing::Test {
 protected:
  std::string configBytes() const {
    core::Result<std::string> bytes =
        core::readWholeFile(core::joinPath({folder_, "config.json"}, shell::pathSeparator()));
    return bytes ? *bytes : "<missing>";
  }

  testsupport::TempFolder temp_{"settings"};
  const std::string folder_ = temp_.utf8();
};

TEST_F(StoredServer, TrailingSlashesAreRemovedBeforeStoring) {
  shell::storeServer(folder_, "https://host/base///");
  EXPECT_EQ(configBytes(), R"({"server":"https://host/base"})");
  EXPECT_EQ(shell::loadServer(folder_, "https://default"), "https://host/base");
}

TEST_F(StoredServer, OnlySlashesStoreAnEmptyServerAndTheDefaultIsUsed) {
  shell::storeServer(folder_, "///");
  EXPECT_EQ(configBytes(), R"({"server":""})");
  EXPECT_EQ(shell::loadServer(folder_, "https://default/"), "https://default");
}

TEST_F(StoredServer, MissingFileGivesTheDefault) {
  EXPECT_EQ(shell::loadServer(folder_, "https://default"), "https://default");
}

TEST_F(StoredServer, StoredTrailingSlashIsRemovedOnReading) {
  ASSERT_FALSE(
      core::writeWholeFile(core::joinPath({folder_, "config.json"}, shell::pathSeparator()),
                           R"({"server":"https://x/"})", 0600)
          .failed());
  EXPECT_EQ(shell::loadServer(folder_, "https://default"), "https://x");
}

TEST(Settings, TrailingSlashRemoval) {
  EXPECT_EQ(shell::withoutTrailingSlashes("https://a///"), "https://a");
  EXPECT_EQ(shell::withoutTrailingSlashes("//"), "");
  EXPECT_EQ(shell::withoutTrailingSlashes("a/b"), "a/b");
}

}  // namespace

namespace {

using browserview::Permission;

TEST(ConfigPermissions, NamesGrantTheirPermissionAndTheRestIsListedAsIgnored) {
  const struct {
    const char* file;
    std::set<Permission> granted;
    std::vector<std::string> ignored;
  } cases[] = {
      {R"({"server":"https://s.test"})", {}, {}},
      {R"({"permissions":["camera","microphone"]})",
       {Permission::camera, Permission::microphone},
       {}},
      {R"({"PERMISSIONS":["geolocation"]})", {Permission::geolocation}, {}},
      {R"({"Permissions":["midi"],"permissions":["camera"]})", {Permission::camera}, {}},
      {R"({"permissions":["camera","Kamera",7,"unknown"]})",
       {Permission::camera},
       {"Kamera", "(kein Text)", "unknown"}},
      {R"({"permissions":"camera"})", {}, {}},
      {R"({"permissions":["camera"]} trailing)", {}, {}},
      {R"([])", {}, {}},
  };
  for (const auto& each : cases) {
    const shell::ConfigPermissions decoded = shell::decodeConfigPermissions(each.file);
    EXPECT_EQ(decoded.granted, each.granted) << each.file;
    EXPECT_EQ(decoded.ignored, each.ignored) << each.file;
  }
}

}  // namespace
