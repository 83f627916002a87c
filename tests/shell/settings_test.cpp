/*
 * Checks how the text of config.json is built, read and merged, and how the server, the origins
 * and the permissions are taken from it. The tests on plain strings cover the JSON rules. Those
 * built on StoredServer go through a real file in a temporary folder and compare its raw bytes as
 * well as the loaded value, so a wrong stored form cannot hide behind a reader that tidies it up.
 */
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
  // Keys match in any letter case and the last string wins, but a null leaves the earlier value
  // standing. A value of a wrong type spoils the whole document, even when a valid string follows
  // it. A byte order mark, trailing text, a trailing comma or an escaped NUL also gives the empty
  // string.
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
    // PrintToString shows line breaks and other control characters as escapes, so the failing case
    // can be told from the message.
    EXPECT_EQ(shell::decodeConfigServer(c.file), c.server) << testing::PrintToString(c.file);
  }
}

class StoredServer : public testing::Test {
 protected:
  // Reads the file without the decoder, so the tests see what was stored and not what loading
  // makes of it. Any failed read gives "<missing>".
  std::string configBytes() const {
    core::Result<std::string> bytes =
        core::readWholeFile(core::joinPath({folder_, "config.json"}, shell::pathSeparator()));
    return bytes ? *bytes : "<missing>";
  }

  testsupport::TempFolder temp_{"settings"};
  // Must stay below temp_: members are initialised in the order of their declaration, and this one
  // reads the path from temp_.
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
  // The stored empty server counts as none, and the default loses its trailing slash just as a
  // stored address does.
  EXPECT_EQ(shell::loadServer(folder_, "https://default/"), "https://default");
}

TEST_F(StoredServer, MissingFileGivesTheDefault) {
  EXPECT_EQ(shell::loadServer(folder_, "https://default"), "https://default");
}

TEST_F(StoredServer, StoredTrailingSlashIsRemovedOnReading) {
  // Written directly, because storeServer would remove the slash before it reached the file.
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

TEST(Config, StoringTheServerKeepsEveryOtherMember) {
  struct {
    const char* what;
    const char* file;
    const char* stored;
  } cases[] = {
      {"origins and an unknown key stay, in order",
       R"({"origins":["https://login.test"],"server":"https://old","x":{"n":1.50,"b":[true,null]}})",
       R"({"origins":["https://login.test"],"server":"https://new","x":{"n":1.50,"b":[true,null]}})"},
      {"every spelling the reader takes", R"({"Server":"a","server":null,"k":"\u00fc<"})",
       R"({"Server":"https://new","server":"https://new","k":"ü\u003c"})"},
      {"no server yet", R"({"origins":[]})", R"({"origins":[],"server":"https://new"})"},
      {"not JSON", "{broken", R"({"server":"https://new"})"},
      {"not an object", "[1]", R"({"server":"https://new"})"},
  };
  for (const auto& c : cases) {
    const std::string stored = shell::configWithServer(c.file, "https://new");
    EXPECT_EQ(stored, c.stored) << c.what;
    EXPECT_EQ(shell::decodeConfigServer(stored), "https://new") << c.what;
  }
}

TEST(Config, DecodesTheListedOriginsAndNamesTheInvalidOnes) {
  std::vector<std::string> invalid;
  const std::vector<std::string> origins = shell::decodeConfigOrigins(
      R"({"server":"https://s","origins":["https://Login.test","http://plain.test:8080/",
          "https://sso.test/path","ftp://x","mailto:a@b",3,"https://user@evil.test"]})",
      &invalid);
  EXPECT_EQ(origins,
            (std::vector<std::string>{"https://login.test:443", "http://plain.test:8080"}));
  EXPECT_EQ(invalid,
            (std::vector<std::string>{"\"https://sso.test/path\"", "\"ftp://x\"", "\"mailto:a@b\"",
                                      "3", "\"https://user@evil.test\""}));
  EXPECT_TRUE(shell::decodeConfigOrigins(R"({"server":"https://s"})").empty());
  EXPECT_TRUE(shell::decodeConfigOrigins(R"({"origins":null})").empty());
  invalid.clear();
  EXPECT_TRUE(shell::decodeConfigOrigins(R"({"origins":"https://a.test"})", &invalid).empty());
  // When the member is no array at all, its bare name is listed in place of an entry.
  EXPECT_EQ(invalid, std::vector<std::string>{"origins"});
}

TEST_F(StoredServer, StoringAServerKeepsTheOriginsOfTheFile) {
  const std::string path = core::joinPath({folder_, "config.json"}, shell::pathSeparator());
  ASSERT_FALSE(core::writeWholeFile(
                   path, R"({"server":"https://old","origins":["https://login.test"]})", 0600)
                   .failed());
  shell::storeServer(folder_, "https://new/");
  EXPECT_EQ(configBytes(), R"({"server":"https://new","origins":["https://login.test"]})");
  EXPECT_EQ(shell::loadOrigins(folder_), std::vector<std::string>{"https://login.test:443"});
}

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
