#include "update/self_update.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "fake_transport.h"

namespace update {
namespace {

using testing::CannedResponse;
using testing::FakeTransport;

constexpr char kServer[] = "http://update.test";
constexpr char kVersionUrl[] = "http://update.test/tech/version";
constexpr char kProgramUrl[] = "http://update.test/tech/VeskRemoteTechniker.exe";
constexpr char kProgram[] = "/app/vesktech";
constexpr char kNew[] = "/app/vesktech.new";
constexpr char kOld[] = "/app/vesktech.old";
constexpr char kRunning[] = "running program";
constexpr char kServed[] = "new program, in more than one chunk";

std::string sha256Of(std::string_view data) {
  const std::unique_ptr<Sha256> hash = newPlatformSha256();
  hash->add(data);
  return hexDigest(hash->finish().value());
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string document(std::string_view version, std::string_view sha) {
  return "{\"version\":\"" + std::string(version) + "\",\"sha256\":\"" + std::string(sha) + "\"}";
}

// Files in memory, with failures on demand.
class FakeSystem : public UpdateSystem {
 public:
  std::map<std::string, CannedResponse> responses;
  std::vector<Exchange> exchanges;
  std::map<std::string, std::string> files;
  std::vector<std::string> logLines;
  std::optional<std::vector<std::string>> started;
  std::vector<std::chrono::milliseconds> clientTimeouts;
  bool programFileFails = false;
  bool createFails = false;
  bool writeFails = false;
  bool replacementRejected = false;
  bool startFails = false;
  std::set<std::string> removeFails;  // paths
  std::set<std::string> renameFails;  // source paths, or "from>to" after the first success
  std::set<std::string> renamesDone;
  size_t hashReads = 0;

  std::unique_ptr<HttpClient> newHttpClient(std::chrono::milliseconds timeout) override {
    clientTimeouts.push_back(timeout);
    return std::make_unique<HttpClient>(std::make_unique<FakeTransport>(responses, exchanges),
                                        ProxyEnvironment{}, timeout);
  }
  std::unique_ptr<Sha256> newSha256() override { return newPlatformSha256(); }
  Result<std::string> programFile() override {
    if (programFileFails) return Error("readlink: not found");
    return std::string(kProgram);
  }
  MaybeError readFile(const std::string& path,
                      const std::function<void(std::string_view)>& chunk) override {
    ++hashReads;
    const auto found = files.find(path);
    if (found == files.end()) return Error("open " + path + ": missing");
    chunk(found->second);
    return std::nullopt;
  }
  Result<std::unique_ptr<OutputFile>> createFile(const std::string& path) override {
    if (createFails) return Error("open " + path + ": denied");
    files[path].clear();
    return std::unique_ptr<OutputFile>(std::make_unique<Output>(*this, path));
  }
  MaybeError removeFile(const std::string& path) override {
    if (removeFails.count(path) || !files.count(path)) return Error("remove " + path);
    files.erase(path);
    return std::nullopt;
  }
  MaybeError renameReplacing(const std::string& from, const std::string& to) override {
    if (renameFails.count(from) || !files.count(from)) return Error("rename " + from);
    files[to] = files[from];
    files.erase(from);
    return std::nullopt;
  }
  MaybeError checkReplacement(const std::string& running, const std::string&) override {
    EXPECT_EQ(running, kProgram);
    if (replacementRejected) return Error("other publisher");
    return std::nullopt;
  }
  MaybeError startProcess(const std::string& program,
                          std::span<const std::string> arguments) override {
    if (startFails) return Error("exec " + program);
    EXPECT_EQ(program, kProgram);
    started = std::vector<std::string>(arguments.begin(), arguments.end());
    return std::nullopt;
  }
  void log(const std::string& line) override { logLines.push_back(line); }

 private:
  class Output : public OutputFile {
   public:
    Output(FakeSystem& system, std::string path) : system_(system), path_(std::move(path)) {}
    MaybeError write(std::string_view data) override {
      if (system_.writeFails) return Error("write " + path_ + ": disk full");
      system_.files[path_].append(data);
      return std::nullopt;
    }

   private:
    FakeSystem& system_;
    std::string path_;
  };
};

// What is on disk afterwards: the content of each of the three files, or nullopt when missing.
struct Disk {
  std::optional<std::string> program, fresh, old;
};

struct Case {
  const char* name;
  std::function<void(FakeSystem&, UpdateSettings&)> arrange;
  bool result;
  std::vector<std::string> requests;  // paths asked for, in order
  bool logged;
  Disk disk;
};

const std::string kServedSha = sha256Of(kServed);

void serveVersion(FakeSystem& system, std::string body, int status = 200) {
  system.responses[kVersionUrl] = CannedResponse{false, status, "", std::move(body), false};
}
void serveProgram(FakeSystem& system, std::string body = kServed, int status = 200) {
  system.responses[kProgramUrl] = CannedResponse{false, status, "", std::move(body), false};
}
void serveUpdate(FakeSystem& system) {
  serveVersion(system, document("2.0", kServedSha));
  serveProgram(system);
}

const std::vector<std::string> kOneRequest = {"/tech/version"};
const std::vector<std::string> kBoth = {"/tech/version", "/tech/VeskRemoteTechniker.exe"};
const Disk kUntouched = {kRunning, std::nullopt, std::nullopt};
const Disk kUpdated = {kServed, std::nullopt, kRunning};

const Case kCases[] = {
    {"DevelopmentBuildAsksNothing",
     [](FakeSystem& s, UpdateSettings& u) {
       u.appVersion = "dev";
       serveUpdate(s);
     },
     false,
     {},
     false,
     kUntouched},
    {"SameVersion",
     [](FakeSystem& s, UpdateSettings&) { serveVersion(s, document("1.0", kServedSha)); }, false,
     kOneRequest, false, kUntouched},
    {"EmptyVersion",
     [](FakeSystem& s, UpdateSettings&) { serveVersion(s, document("", kServedSha)); }, false,
     kOneRequest, false, kUntouched},
    {"NullVersion",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, "{\"version\":null,\"sha256\":\"" + kServedSha + "\"}");
     },
     false, kOneRequest, false, kUntouched},
    {"VersionNotAText",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, "{\"version\":2,\"sha256\":\"" + kServedSha + "\"}");
       serveProgram(s);
     },
     false, kOneRequest, false, kUntouched},
    {"ErrorPageNotJson",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, "<html>Bad Gateway</html>", 502);
       serveProgram(s);
     },
     false, kOneRequest, false, kUntouched},
    {"EmptyBody",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, "");
       serveProgram(s);
     },
     false, kOneRequest, false, kUntouched},
    {"VersionRequestUnreachable", [](FakeSystem& s, UpdateSettings&) { serveProgram(s); }, false,
     kOneRequest, false, kUntouched},
    {"Sha256Of63Characters",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, document("2.0", kServedSha.substr(1)));
       serveProgram(s);
     },
     false, kOneRequest, false, kUntouched},
    {"Sha256Of65Characters",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, document("2.0", kServedSha + "0"));
       serveProgram(s);
     },
     false, kOneRequest, false, kUntouched},
    {"ErrorStatusWithValidDocument",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, document("2.0", kServedSha), 503);
       serveProgram(s);
     },
     true, kBoth, true, kUpdated},
    {"TextAfterDocumentIgnored",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, document("2.0", kServedSha) + " trailing {garbage");
       serveProgram(s);
     },
     true, kBoth, true, kUpdated},
    {"DocumentCutShortAfterItsEnd",
     [](FakeSystem& s, UpdateSettings&) {
       s.responses[kVersionUrl] =
           CannedResponse{false, 200, "", document("2.0", kServedSha) + "\n", true};
       serveProgram(s);
     },
     true, kBoth, true, kUpdated},
    {"DocumentCutShortInside",
     [](FakeSystem& s, UpdateSettings&) {
       s.responses[kVersionUrl] =
           CannedResponse{false, 200, "", document("2.0", kServedSha).substr(0, 30), true};
       serveProgram(s);
     },
     false, kOneRequest, false, kUntouched},
    {"KeysWithoutRegardToCase",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, "{\"Version\":\"2.0\",\"SHA256\":\"" + kServedSha + "\",\"extra\":1}");
       serveProgram(s);
     },
     true, kBoth, true, kUpdated},
    {"UpperCaseSha256Matches",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, document("2.0", upper(kServedSha)));
       serveProgram(s);
     },
     true, kBoth, true, kUpdated},
    {"OlderVersionIsInstalled",
     [](FakeSystem& s, UpdateSettings& u) {
       u.appVersion = "3.0";
       serveUpdate(s);
     },
     true, kBoth, true, kUpdated},
    {"Sha256NotHexadecimal",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, document("2.0", std::string(64, 'z')));
       serveProgram(s);
     },
     false, kBoth, true, kUntouched},
    {"HashMismatch",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, document("2.0", kServedSha));
       serveProgram(s, "another program");
     },
     false, kBoth, true, kUntouched},
    {"DownloadNotFound",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, document("2.0", kServedSha));
       serveProgram(s, "not here", 404);
     },
     false, kBoth, true, kUntouched},
    {"DownloadUnreachable",
     [](FakeSystem& s, UpdateSettings&) { serveVersion(s, document("2.0", kServedSha)); }, false,
     kBoth, true, kUntouched},
    {"DownloadCutShort",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, document("2.0", kServedSha));
       s.responses[kProgramUrl] = CannedResponse{false, 200, "", kServed, true};
     },
     false, kBoth, true, kUntouched},
    {"NewFileCannotBeCreated",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.createFails = true;
     },
     false, kBoth, true, kUntouched},
    {"NewFileCannotBeWritten",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.writeFails = true;
     },
     false, kBoth, true, kUntouched},
    {"ProgramFileUnknown",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.programFileFails = true;
     },
     false, kOneRequest, false, kUntouched},
    {"AlreadyTheAnnouncedFile",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.files[kProgram] = kServed;
     },
     false,
     kOneRequest,
     false,
     {kServed, std::nullopt, std::nullopt}},
    {"ReplacementRejected",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.replacementRejected = true;
     },
     false, kBoth, true, kUntouched},
    {"LeftoverNewFileOverwritten",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.files[kNew] = std::string(200, 'x');
     },
     true, kBoth, true, kUpdated},
    {"EarlierOldFileReplaced",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.files[kOld] = "version before";
     },
     true, kBoth, true, kUpdated},
    {"OldFileCannotBeDeletedButIsReplaced",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.files[kOld] = "version before";
       s.removeFails.insert(kOld);
     },
     true, kBoth, true, kUpdated},
    {"ProgramFileCannotBeMoved",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.files[kOld] = "version before";
       s.renameFails.insert(kProgram);
     },
     false, kBoth, true, kUntouched},
    {"ProgramFileCannotBeMovedNorOldDeleted",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.files[kOld] = "version before";
       s.renameFails.insert(kProgram);
       s.removeFails.insert(kOld);
     },
     false,
     kBoth,
     true,
     {kRunning, std::nullopt, "version before"}},
    {"NewFileCannotTakeItsPlace",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.renameFails.insert(kNew);
     },
     false,
     kBoth,
     true,
     {kRunning, kServed, std::nullopt}},
    {"NewFileCannotTakeItsPlaceNorOldReturn",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.renameFails.insert(kNew);
       s.renameFails.insert(kOld);
     },
     false,
     kBoth,
     true,
     {std::nullopt, kServed, kRunning}},
    {"StartFails",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.startFails = true;
     },
     false, kBoth, true, kUpdated},
    {"Success", [](FakeSystem& s, UpdateSettings&) { serveUpdate(s); }, true, kBoth, true,
     kUpdated},
};

class SelfUpdateOutcome : public ::testing::TestWithParam<Case> {};

std::optional<std::string> fileOf(const FakeSystem& system, const std::string& path) {
  const auto found = system.files.find(path);
  if (found == system.files.end()) return std::nullopt;
  return found->second;
}

TEST_P(SelfUpdateOutcome, LeavesDiskResultAndLogAsExpected) {
  const Case& c = GetParam();
  FakeSystem system;
  system.files[kProgram] = kRunning;
  UpdateSettings settings;
  settings.appVersion = "1.0";
  settings.arguments = {"-server", "http://update.test"};
  c.arrange(system, settings);

  EXPECT_EQ(selfUpdate(kServer, settings, system), c.result);

  std::vector<std::string> requests;
  for (const Exchange& exchange : system.exchanges) requests.push_back(exchange.url.target);
  EXPECT_EQ(requests, c.requests);
  if (c.logged) {
    EXPECT_EQ(system.logLines,
              std::vector<std::string>{"Update " + settings.appVersion + " -> 2.0"});
  } else {
    EXPECT_TRUE(system.logLines.empty());
  }
  EXPECT_EQ(fileOf(system, kProgram), c.disk.program);
  EXPECT_EQ(fileOf(system, kNew), c.disk.fresh);
  EXPECT_EQ(fileOf(system, kOld), c.disk.old);
  if (c.result) {
    ASSERT_TRUE(system.started.has_value());
    EXPECT_EQ(*system.started, settings.arguments);
  } else {
    EXPECT_FALSE(system.started.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SelfUpdateOutcome, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SelfUpdate, OneClientWhoseTimeOutIsRaisedForTheDownload) {
  FakeSystem system;
  system.files[kProgram] = kRunning;
  serveUpdate(system);
  UpdateSettings settings;
  settings.appVersion = "1.0";
  settings.versionTimeout = std::chrono::milliseconds(8000);
  settings.downloadTimeout = std::chrono::milliseconds(300000);
  const auto before = Clock::now();
  ASSERT_TRUE(selfUpdate(kServer, settings, system));
  EXPECT_EQ(system.clientTimeouts, std::vector<std::chrono::milliseconds>{settings.versionTimeout});
  ASSERT_EQ(system.exchanges.size(), 2u);
  // Each deadline lies its request's time-out after the start of that request.
  EXPECT_LT(system.exchanges[0].deadline - before, std::chrono::milliseconds(9000));
  EXPECT_GT(system.exchanges[1].deadline - before, std::chrono::milliseconds(299000));
}

TEST(VersionDocument, DecodesLikeTheServerMeansIt) {
  struct Row {
    const char* body;
    bool ok;
    const char* version;
    const char* sha;
  };
  const Row rows[] = {
      {R"({"version":"2","sha256":"ab"})", true, "2", "ab"},
      {R"({"VERSION":"2","Sha256":"ab"})", true, "2", "ab"},
      {R"({"Version":"x","version":"2"})", true, "2", ""},  // the exact key wins
      {R"({"version":"2"} {"version":"3"})", true, "2", ""},
      {R"({"version":null,"sha256":null})", true, "", ""},
      {R"(null)", true, "", ""},
      {R"({"version":2})", false, "", ""},
      {R"({"sha256":["ab"]})", false, "", ""},
      {R"([])", false, "", ""},
      {R"()", false, "", ""},
      {R"({"version":"2")", false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    const Result<versionInfo> info = decodeVersionInfo(row.body);
    ASSERT_EQ(info.ok(), row.ok);
    if (!row.ok) continue;
    EXPECT_EQ(info->Version, row.version);
    EXPECT_EQ(info->SHA256, row.sha);
  }
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Fed in pieces, the digest is that of the whole.
  const std::unique_ptr<Sha256> hash = newPlatformSha256();
  for (const char* piece : {"a", "", "bc"}) hash->add(piece);
  EXPECT_EQ(hexDigest(hash->finish().value()), sha256Of("abc"));
}

}  // namespace
}  // namespace update
