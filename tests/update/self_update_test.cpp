#include "update/self_update.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "fake_transport.h"
#include "program_heads.h"
#include "update/progress.h"
#include "update/update_key.h"
#include "update/update_steps.h"

namespace update {
namespace {

using fakes::CannedResponse;
using fakes::FakeTransport;

constexpr char kServer[] = "http://update.test";
constexpr char kVersionUrl[] = "http://update.test/tech/linux-x86_64/version";
constexpr char kProgramUrl[] = "http://update.test/tech/linux-x86_64/vesktech";
constexpr char kWindowsVersionUrl[] = "http://update.test/tech/version";
constexpr char kWindowsProgramUrl[] = "http://update.test/tech/VeskRemoteTechniker.exe";
constexpr char kProgram[] = "/app/vesktech";
constexpr char kNew[] = "/app/vesktech.new";
constexpr char kOld[] = "/app/vesktech.old";
constexpr char kRunning[] = "running program";
constexpr char kBody[] = "new program, in more than one chunk";
// The served programs: an x86-64 Linux program and a Windows one. The fake network delivers a
// body in two halves, so the ELF header arrives split.
const std::string kServed = fakes::elfHead() + kBody;
const std::string kServedWindows = fakes::peHead() + kBody;

// The table's update runs as a Linux x86-64 build without an update key, whatever this build is.
UpdateSettings linuxSettings() {
  UpdateSettings settings;
  settings.appVersion = "1.0";
  settings.platform = "linux-x86_64";
  settings.updateKey.clear();
  return settings;
}

// Uses the same platform hash that FakeSystem hands to selfUpdate, so expected and computed
// digests differ only when the bytes differ. KnownDigests ties both to fixed values.
std::string sha256Of(std::string_view data) {
  const std::unique_ptr<Sha256> hash = newPlatformSha256();
  hash->add(data);
  return hexDigest(hash->finish().value());
}

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, and char may be signed, hence the
  // cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Inserts both values without JSON escaping, so callers must pass text that needs none.
// document("2.0", "ab") gives {"version":"2.0","sha256":"ab"}.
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
  bool flushFails = false;
  bool replacementRejected = false;
  bool startFails = false;
  std::string programPath = kProgram;
  bool folderReadOnly = false;  // the program's folder takes no new file
  std::vector<std::string> folderChecks;
  bool lockTaken = false;                 // another process updates
  bool locked = false;                    // the lock is held now
  std::vector<std::string> lockedDuring;  // what happened while the lock was held
  std::set<std::string> removeFails;      // paths
  std::set<std::string> renameFails;      // source paths, or "from>to" after the first success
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
    return programPath;
  }
  MaybeError readFile(const std::string& path,
                      const std::function<void(std::string_view)>& chunk) override {
    ++hashReads;
    const auto found = files.find(path);
    if (found == files.end()) return Error("open " + path + ": missing");
    chunk(found->second);
    return std::nullopt;
  }
  Result<std::unique_ptr<UpdateLock>> lockUpdate(const std::string& programFile) override {
    EXPECT_EQ(programFile, kProgram);
    EXPECT_FALSE(locked);
    if (lockTaken) return Error("lock /app: Resource temporarily unavailable");
    return std::unique_ptr<UpdateLock>(std::make_unique<Lock>(*this));
  }
  Result<std::unique_ptr<OutputFile>> createFile(const std::string& path) override {
    if (locked) lockedDuring.push_back("create " + path);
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
    if (renameFails.count(from) || renameFails.count(from + ">" + to) || !files.count(from)) {
      return Error("rename " + from);
    }
    files[to] = files[from];
    files.erase(from);
    return std::nullopt;
  }
  MaybeError checkReplacement(const std::string& running, const std::string&,
                              std::string_view expectedPublisher) override {
    EXPECT_EQ(running, kProgram);
    EXPECT_EQ(expectedPublisher, buildPublisher);
    if (replacementRejected) return Error("other publisher");
    return std::nullopt;
  }
  MaybeError checkFolderWritable(const std::string& folder) override {
    folderChecks.push_back(folder);
    if (folderReadOnly) return Error("open " + folder + "/.test: Permission denied");
    return std::nullopt;
  }
  MaybeError startProcess(const std::string& program,
                          std::span<const std::string> arguments) override {
    if (locked) lockedDuring.push_back("start");
    if (startFails) return Error("exec " + program);
    EXPECT_EQ(program, kProgram);
    started = std::vector<std::string>(arguments.begin(), arguments.end());
    return std::nullopt;
  }
  void log(const std::string& line) override {
    if (locked) lockedDuring.push_back("log");
    logLines.push_back(line);
  }

 private:
  // Ties `locked` to the lifetime of the object: set on construction, cleared on destruction. It
  // keeps a reference to the system and so must not outlive it.
  class Lock : public UpdateLock {
   public:
    explicit Lock(FakeSystem& system) : system_(system) { system_.locked = true; }
    ~Lock() override { system_.locked = false; }

   private:
    FakeSystem& system_;
  };

  class Output : public OutputFile {
   public:
    Output(FakeSystem& system, std::string path) : system_(system), path_(std::move(path)) {}
    MaybeError write(std::string_view data) override {
      if (system_.writeFails) return Error("write " + path_ + ": disk full");
      EXPECT_FALSE(closed_);
      EXPECT_FALSE(flushed_);
      system_.files[path_].append(data);
      return std::nullopt;
    }
    MaybeError flush() override {
      EXPECT_FALSE(closed_);
      if (system_.flushFails) return Error("fsync " + path_ + ": Input/output error");
      flushed_ = true;
      return std::nullopt;
    }
    void close() override { closed_ = true; }
    MaybeError moveTo(const std::string& target) override {
      // Only a file on the disk may take the program's place.
      EXPECT_TRUE(flushed_);
      EXPECT_TRUE(closed_);
      if (system_.locked) system_.lockedDuring.push_back("move " + path_ + " " + target);
      return system_.renameReplacing(path_, target);
    }

   private:
    FakeSystem& system_;
    std::string path_;
    bool closed_ = false;
    bool flushed_ = false;
  };
};

// What is on disk afterwards: the content of each of the three files, or nullopt when missing.
struct Disk {
  // `fresh` is compared with the .new path and `old` with the .old path.
  std::optional<std::string> program, fresh, old;
};

struct Case {
  const char* name;
  std::function<void(FakeSystem&, UpdateSettings&)> arrange;
  bool result;
  std::vector<std::string> requests;  // paths asked for, in order
  bool logged;
  Disk disk;
  bool refusedAsNoProgram = false;  // the refusal's line follows the "Update" line
};

// Computed during static initialisation, so the platform hash must be usable before main runs.
const std::string kServedSha = sha256Of(kServed);

// The last field of CannedResponse is false for a complete body; the cut-short cases set it to
// true to make the transfer break off.
void serveVersion(FakeSystem& system, std::string body, int status = 200) {
  system.responses[kVersionUrl] = CannedResponse{false, status, "", std::move(body), false};
}
// The default body is the one kServedSha belongs to; passing another body produces a hash
// mismatch.
void serveProgram(FakeSystem& system, std::string body = kServed, int status = 200) {
  system.responses[kProgramUrl] = CannedResponse{false, status, "", std::move(body), false};
}
// A complete, valid update from the default version 1.0 to 2.0. Failure cases start from it and
// break a single step.
void serveUpdate(FakeSystem& system) {
  serveVersion(system, document("2.0", kServedSha));
  serveProgram(system);
}

const std::vector<std::string> kOneRequest = {"/tech/linux-x86_64/version"};
const std::vector<std::string> kBoth = {"/tech/linux-x86_64/version",
                                        "/tech/linux-x86_64/vesktech"};
const std::vector<std::string> kWindowsBoth = {"/tech/version", "/tech/VeskRemoteTechniker.exe"};

// The test key's signatures over "<platform>\n2.0\n<SHA-256 of the served file>\n200\n"
// (openssl dgst -sha256 -sign; the private half is not kept): documents of release 200.
constexpr char kTestKey[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEwmcsSadnUF0sitNJUeQ8kVNzJT37dfh8oyZDlWVvcAOxuJv8QPQUy1MG"
    "Ed8dNErQHluu+q6nhtryHHjNJRWv1w==";
constexpr char kLinuxSignature[] =
    "MEYCIQDqburSB4AMmHDcTMpDzhv2uXKXloUEVrjrLqikQR4XkAIhAOl6G+7EbiTjcbZBZ/Cfq0xt1UDSctasAf3mLlIi"
    "oC7q";
// "windows-x64\n2.0\n" and the hash of the Linux file: a Windows document replayed to Linux.
constexpr char kWindowsSignatureOverLinuxFile[] =
    "MEYCIQCG8ei2YnrHMWGR+jyYVy4DQr/AQwzyHZYHNcoZ8S4H9gIhAM25cEdyP/osF61MXZYXD2OdnVzBS/DHH/0EXKQ7"
    "icIt";
constexpr char kWindowsSignature[] =
    "MEQCIDekIaSedbCuQ3MHq9LDAoye483BnQsGwYKkZLDVVWWfAiAA2vZkzOa3iS8fUdYqJ+hgG9MkR4iMgG7vrM7FSyPn"
    "GA==";
// "linux-x86_64\n3.0\n" and the hash: right key, other version.
constexpr char kOtherVersionSignature[] =
    "MEYCIQCcuxA55Q/s/vWKe2OKPttgaApJ0dV7+C/nSTSaWvqleQIhAMSuOka60a210VhBcMkVPDrfABbSolxbMHsQSXI2"
    "Ci2Z";
// The release number the signatures cover, and that of the running build in the table.
constexpr char kSignedRelease[] = "200";
constexpr std::uint64_t kRunningRelease = 100;

std::string signedDocument(std::string_view sha, std::string_view signature,
                           std::string_view release = kSignedRelease) {
  return "{\"version\":\"2.0\",\"sha256\":\"" + std::string(sha) + "\",\"signature\":\"" +
         std::string(signature) + "\",\"release\":\"" + std::string(release) + "\"}";
}
void serveSigned(FakeSystem& system, UpdateSettings& settings, std::string_view signature,
                 std::string_view release = kSignedRelease) {
  settings.updateKey = kTestKey;
  settings.releaseNumber = kRunningRelease;
  serveVersion(system, signedDocument(kServedSha, signature, release));
  serveProgram(system);
}
void serveWindows(FakeSystem& system, UpdateSettings& settings, std::string body) {
  settings.platform = "windows-x64";
  system.responses[kWindowsVersionUrl] =
      CannedResponse{false, 200, "", document("2.0", sha256Of(body)), false};
  system.responses[kWindowsProgramUrl] = CannedResponse{false, 200, "", std::move(body), false};
}
const Disk kUntouched = {kRunning, std::nullopt, std::nullopt};
const Disk kUpdated = {kServed, std::nullopt, kRunning};

const Case kCases[] = {
    {"DevelopmentBuildAsksNothing",
     [](FakeSystem& s, UpdateSettings& u) {
       // A valid update is on offer, so the empty request list is due to the version name alone.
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
       // A null version counts as an empty one and means no update; it is not a decoding error.
       serveVersion(s, "{\"version\":null,\"sha256\":\"" + kServedSha + "\"}");
     },
     false, kOneRequest, false, kUntouched},
    {"VersionNotAText",
     [](FakeSystem& s, UpdateSettings&) {
       // The number makes decoding fail. The program is served all the same, so that wrongly
       // accepting the document would really change the disk and be noticed.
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
    // Linux: a program whose exec fails is swapped out again.
    {"StartFailsAndTheSwapIsUndone",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.startFails = true;
     },
     false, kBoth, true, kUntouched},
    {"StartFailsAndTheWayBackToo",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.startFails = true;
       s.renameFails.insert(std::string(kOld) + ">" + kProgram);
     },
     false,
     kBoth,
     true,
     {kServed, std::nullopt, kRunning}},
    // Windows: a failed start need not be the file's fault; the new version stays.
    {"StartFailsOnWindowsKeepsTheNewVersion",
     [](FakeSystem& s, UpdateSettings& u) {
       serveWindows(s, u, kServedWindows);
       s.startFails = true;
     },
     false,
     kWindowsBoth,
     true,
     {kServedWindows, std::nullopt, kRunning}},
    {"WindowsProgramOnWindows",
     [](FakeSystem& s, UpdateSettings& u) { serveWindows(s, u, kServedWindows); },
     true,
     kWindowsBoth,
     true,
     {kServedWindows, std::nullopt, kRunning}},
    // Nothing that cannot run here takes the program's place.
    {"WindowsProgramOnLinux",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, document("2.0", sha256Of(kServedWindows)));
       serveProgram(s, kServedWindows);
     },
     false, kBoth, true, kUntouched, true},
    {"LinuxProgramOnWindows", [](FakeSystem& s, UpdateSettings& u) { serveWindows(s, u, kServed); },
     false, kWindowsBoth, true, kUntouched, true},
    {"ProgramOfAnotherMachine",
     [](FakeSystem& s, UpdateSettings&) {
       const std::string arm = fakes::elfHead({2, 1, 183}) + kBody;
       serveVersion(s, document("2.0", sha256Of(arm)));
       serveProgram(s, arm);
     },
     false, kBoth, true, kUntouched, true},
    {"NotAProgramAtAll",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, document("2.0", sha256Of(kBody)));
       serveProgram(s, kBody);
     },
     false, kBoth, true, kUntouched, true},
    {"NewFileCannotBeFlushed",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.flushFails = true;
     },
     false, kBoth, true, kUntouched},
    // With an update key the document must be signed for this platform, version and file;
    // otherwise nothing is downloaded, and nothing logged.
    {"SignedDocument", [](FakeSystem& s, UpdateSettings& u) { serveSigned(s, u, kLinuxSignature); },
     true, kBoth, true, kUpdated},
    {"SignatureMissing",
     [](FakeSystem& s, UpdateSettings& u) {
       serveUpdate(s);
       u.updateKey = kTestKey;
     },
     false, kOneRequest, false, kUntouched},
    {"SignatureNotAText",
     [](FakeSystem& s, UpdateSettings& u) {
       u.updateKey = kTestKey;
       serveVersion(s, "{\"version\":\"2.0\",\"sha256\":\"" + kServedSha + "\",\"signature\":1}");
       serveProgram(s);
     },
     false, kOneRequest, false, kUntouched},
    {"SignatureWrong",
     [](FakeSystem& s, UpdateSettings& u) { serveSigned(s, u, kOtherVersionSignature); }, false,
     kOneRequest, false, kUntouched},
    // A signed document is taken only from a later release than the running build's: one of
    // an earlier release, served again, would take the program back.
    {"DocumentOfAnEarlierRelease",
     [](FakeSystem& s, UpdateSettings& u) {
       serveSigned(s, u, kLinuxSignature);
       u.releaseNumber = 300;
     },
     false, kOneRequest, false, kUntouched},
    {"DocumentOfTheSameRelease",
     [](FakeSystem& s, UpdateSettings& u) {
       serveSigned(s, u, kLinuxSignature);
       u.releaseNumber = 200;
     },
     false, kOneRequest, false, kUntouched},
    {"DocumentOfTheNextRelease",
     [](FakeSystem& s, UpdateSettings& u) {
       serveSigned(s, u, kLinuxSignature);
       u.releaseNumber = 199;
     },
     true, kBoth, true, kUpdated},
    // The number is signed: raised in the document it breaks the signature.
    {"ReleaseRaisedAfterSigning",
     [](FakeSystem& s, UpdateSettings& u) {
       serveSigned(s, u, kLinuxSignature, "900");
       u.releaseNumber = 300;
     },
     false, kOneRequest, false, kUntouched},
    // A document of the form before release numbers, its signature made over another text.
    {"ReleaseMissing",
     [](FakeSystem& s, UpdateSettings& u) {
       serveSigned(s, u, kLinuxSignature);
       s.responses[kVersionUrl].body = "{\"version\":\"2.0\",\"sha256\":\"" + kServedSha +
                                       "\",\"signature\":\"" + kLinuxSignature + "\"}";
     },
     false, kOneRequest, false, kUntouched},
    // A build without a key keeps the rule of any other version, whatever the numbers.
    {"ReleaseIgnoredWithoutAKey",
     [](FakeSystem& s, UpdateSettings& u) {
       u.releaseNumber = 300;
       serveVersion(s, signedDocument(kServedSha, "x", "1"));
       serveProgram(s);
     },
     true, kBoth, true, kUpdated},
    {"SignatureForAnotherPlatform",
     [](FakeSystem& s, UpdateSettings& u) { serveSigned(s, u, kWindowsSignatureOverLinuxFile); },
     false, kOneRequest, false, kUntouched},
    {"SignedDocumentOnWindows",
     [](FakeSystem& s, UpdateSettings& u) {
       serveWindows(s, u, kServedWindows);
       u.updateKey = kTestKey;
       u.releaseNumber = kRunningRelease;
       s.responses[kWindowsVersionUrl].body =
           signedDocument(sha256Of(kServedWindows), kWindowsSignature);
     },
     true,
     kWindowsBoth,
     true,
     {kServedWindows, std::nullopt, kRunning}},
    {"LinuxSignatureOnWindows",
     [](FakeSystem& s, UpdateSettings& u) {
       serveWindows(s, u, kServedWindows);
       u.updateKey = kTestKey;
       u.releaseNumber = kRunningRelease;
       s.responses[kWindowsVersionUrl].body =
           signedDocument(sha256Of(kServedWindows), kLinuxSignature);
     },
     false,
     {"/tech/version"},
     false,
     kUntouched},
    // A build without a key ignores the signature, whatever it is.
    {"SignatureIgnoredWithoutAKey",
     [](FakeSystem& s, UpdateSettings&) {
       serveVersion(s, "{\"version\":\"2.0\",\"sha256\":\"" + kServedSha + "\",\"signature\":[1]}");
       serveProgram(s);
     },
     true, kBoth, true, kUpdated},
    // A key the build cannot read takes no document at all.
    {"UnreadableKey",
     [](FakeSystem& s, UpdateSettings& u) {
       serveSigned(s, u, kLinuxSignature);
       u.updateKey = "MFkw";
     },
     false, kOneRequest, false, kUntouched},
    {"Success", [](FakeSystem& s, UpdateSettings&) { serveUpdate(s); }, true, kBoth, true,
     kUpdated},
    {"AnotherProcessUpdates",
     [](FakeSystem& s, UpdateSettings&) {
       serveUpdate(s);
       s.lockTaken = true;
     },
     false, kOneRequest, false, kUntouched},
};

class SelfUpdateOutcome : public testing::TestWithParam<Case> {};

// Uses find rather than operator[], which would create a missing entry and needs a system that is
// not const.
std::optional<std::string> fileOf(const FakeSystem& system, const std::string& path) {
  const auto found = system.files.find(path);
  if (found == system.files.end()) return std::nullopt;
  return found->second;
}

TEST_P(SelfUpdateOutcome, LeavesDiskResultAndLogAsExpected) {
  const Case& c = GetParam();
  FakeSystem system;
  system.files[kProgram] = kRunning;
  UpdateSettings settings = linuxSettings();
  settings.arguments = {"-server", "http://update.test"};
  c.arrange(system, settings);

  EXPECT_EQ(selfUpdate(kServer, settings, system), c.result);

  std::vector<std::string> requests;
  for (const Exchange& exchange : system.exchanges) requests.push_back(exchange.url.target);
  EXPECT_EQ(requests, c.requests);
  if (c.logged) {
    std::vector<std::string> lines{"Update " + settings.appVersion + " -> 2.0"};
    if (c.refusedAsNoProgram) {
      lines.push_back("Update verworfen: keine Programmdatei für dieses System");
    }
    EXPECT_EQ(system.logLines, lines);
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

// GoogleTest wants unique parameter names of letters and digits, so case names must contain no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Table, SelfUpdateOutcome, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SelfUpdate, OneClientWhoseTimeOutIsRaisedForTheDownload) {
  FakeSystem system;
  system.files[kProgram] = kRunning;
  serveUpdate(system);
  UpdateSettings settings = linuxSettings();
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

// Held through the start, so that the way back after a failed start meets no other swap.
// The steps one by one, each where the whole update cannot easily lead it.
TEST(UpdateKeyStep, NoKeyAdmitsAnyDocumentAnUnreadableOneNoneAndAKeyOnlyALaterRelease) {
  versionInfo signedInfo{"2.0", kServedSha, kLinuxSignature, kSignedRelease};
  const versionInfo unsignedInfo{"2.0", kServedSha, "", ""};
  EXPECT_FALSE(UpdateKey::fromSetting("").named());
  EXPECT_FALSE(UpdateKey::fromSetting("").admits("linux-x86_64", unsignedInfo, 999).failed());
  const UpdateKey unreadable = UpdateKey::fromSetting("MFkw");
  EXPECT_TRUE(unreadable.named());
  EXPECT_TRUE(unreadable.admits("linux-x86_64", signedInfo, 0).failed());
  const UpdateKey key = UpdateKey::fromSetting(kTestKey);
  EXPECT_FALSE(key.admits("linux-x86_64", signedInfo, 199).failed());
  EXPECT_TRUE(key.admits("linux-x86_64", signedInfo, 200).failed());
  EXPECT_TRUE(key.admits("windows-x64", signedInfo, 0).failed());
  signedInfo.Release = "0200";  // another spelling is another signed text
  EXPECT_TRUE(key.admits("linux-x86_64", signedInfo, 0).failed());
}

TEST(ClaimStep, AnotherProcessesLockOrAnInstalledFileClaimsNothingAndLogsNothing) {
  const versionInfo info{"2.0", kServedSha, "", ""};
  const UpdatePlatform platform = updatePlatform("linux-x86_64").value();
  FakeSystem locked;
  locked.files[kProgram] = kRunning;
  locked.lockTaken = true;
  EXPECT_FALSE(claimProgramFile(locked, platform, info, linuxSettings()));
  FakeSystem installed;
  installed.files[kProgram] = kServed;
  EXPECT_FALSE(claimProgramFile(installed, platform, info, linuxSettings()));
  EXPECT_FALSE(installed.locked);
  EXPECT_TRUE(locked.logLines.empty() && installed.logLines.empty());
  FakeSystem free;
  free.files[kProgram] = kRunning;
  const std::optional<ProgramClaim> claim = claimProgramFile(free, platform, info, linuxSettings());
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->programFile, kProgram);
  EXPECT_TRUE(free.locked);
  EXPECT_EQ(free.logLines, std::vector<std::string>{"Update 1.0 -> 2.0"});
}

TEST(SwapAndStartSteps, AFailedMoveOrExecPutsTheRunningVersionBack) {
  const UpdatePlatform linux = updatePlatform("linux-x86_64").value();
  const UpdatePlatform windows = updatePlatform("windows-x64").value();
  const auto written = [](FakeSystem& system) {
    std::unique_ptr<OutputFile> file = system.createFile(kNew).value();
    EXPECT_FALSE(file->write(kServed).failed());
    EXPECT_FALSE(file->flush().failed());
    file->close();
    return file;
  };
  {
    SCOPED_TRACE("the move fails");
    FakeSystem system;
    system.files[kProgram] = kRunning;
    system.renameFails.insert(std::string(kNew) + ">" + kProgram);
    const std::unique_ptr<OutputFile> file = written(system);
    EXPECT_FALSE(swapIn(system, *file, kProgram));
    EXPECT_EQ(fileOf(system, kProgram), kRunning);
    EXPECT_EQ(fileOf(system, kNew), kServed);
  }
  for (const UpdatePlatform* platform : {&linux, &windows}) {
    SCOPED_TRACE(platform->name);
    FakeSystem system;
    system.files[kProgram] = kRunning;
    system.startFails = true;
    const std::unique_ptr<OutputFile> file = written(system);
    ASSERT_TRUE(swapIn(system, *file, kProgram));
    EXPECT_FALSE(startNewVersion(system, *platform, kProgram, {}));
    // Linux's exec refused a file that can never run; on Windows it stays for the next start.
    EXPECT_EQ(fileOf(system, kProgram), platform == &linux ? kRunning : kServed);
  }
}

TEST(SelfUpdate, DownloadsSwapsAndStartsUnderTheLock) {
  FakeSystem system;
  system.files[kProgram] = kRunning;
  serveUpdate(system);
  UpdateSettings settings = linuxSettings();
  ASSERT_TRUE(selfUpdate(kServer, settings, system));
  EXPECT_EQ(system.lockedDuring,
            (std::vector<std::string>{"log", "create " + std::string(kNew),
                                      "move " + std::string(kNew) + " " + std::string(kProgram),
                                      "start"}));
  EXPECT_FALSE(system.locked);
}

// A program the technician may not replace (installed in a folder of root's) says so once per
// start and asks for no program file, before any lock or download.
TEST(SelfUpdate, AFolderThatTakesNoNewFileStopsBeforeTheDownloadWithOneLine) {
  struct Row {
    const char* platform;
    const char* program;
    const char* folder;
    const char* versionPath;
  };
  const Row rows[] = {
      {"linux-x86_64", "/usr/local/bin/vesktech", "/usr/local/bin", "/tech/linux-x86_64/version"},
      {"linux-x86_64", "/vesktech", "/", "/tech/linux-x86_64/version"},
      {"windows-x64", "C:\\Program Files\\Vesk\\vesktech.exe", "C:\\Program Files\\Vesk",
       "/tech/version"},
      {"windows-x64", "C:\\vesktech.exe", "C:\\", "/tech/version"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    FakeSystem system;
    system.programPath = row.program;
    system.files[row.program] = kRunning;
    system.folderReadOnly = true;
    UpdateSettings settings = linuxSettings();
    if (std::string_view(row.platform) == "windows-x64") {
      serveWindows(system, settings, kServedWindows);
    } else {
      serveUpdate(system);
    }
    EXPECT_FALSE(selfUpdate(kServer, settings, system));
    EXPECT_EQ(system.folderChecks, std::vector<std::string>{row.folder});
    EXPECT_EQ(system.logLines,
              std::vector<std::string>{"Update auf 2.0 nicht möglich: in den Programmordner " +
                                       std::string(row.folder) + " kann nicht geschrieben werden"});
    ASSERT_EQ(system.exchanges.size(), 1u);
    EXPECT_EQ(system.exchanges[0].url.target, row.versionPath);
    EXPECT_EQ(system.hashReads, 0u);
    EXPECT_EQ(system.files.size(), 1u);
    EXPECT_EQ(system.files[row.program], kRunning);
  }
}

// Nothing is checked, and nothing logged, when no update is announced.
TEST(SelfUpdate, TheFolderIsCheckedOnlyForAnAnnouncedVersion) {
  FakeSystem system;
  system.files[kProgram] = kRunning;
  system.folderReadOnly = true;
  serveVersion(system, document("1.0", kServedSha));
  EXPECT_FALSE(selfUpdate(kServer, linuxSettings(), system));
  EXPECT_TRUE(system.folderChecks.empty());
  EXPECT_TRUE(system.logLines.empty());
}

TEST(SelfUpdate, ControlCharactersOfTheServersVersionAreEscapedInTheLog) {
  FakeSystem system;
  system.files[kProgram] = kRunning;
  serveVersion(system,
               "{\"version\":\"2.0\\n2026/12/05 09:00:00 Update ok\\u001b[2J\\u2028x\","
               "\"sha256\":\"" +
                   kServedSha + "\"}");
  serveProgram(system);
  UpdateSettings settings = linuxSettings();
  EXPECT_TRUE(selfUpdate(kServer, settings, system));
  EXPECT_EQ(system.logLines,
            std::vector<std::string>{
                "Update 1.0 -> 2.0\\n2026/12/05 09:00:00 Update ok\\x1b[2J\\u2028x"});
}

// A version document that arrives in pieces of 4 KiB, followed by `tail` bytes of whitespace
// that stand for a connection the server keeps open or fills without end.
class StreamingTransport : public Transport {
 public:
  // `delivered` is a reference to the caller's counter and must outlive the transport.
  StreamingTransport(std::string document, size_t tail, size_t& delivered)
      : document_(std::move(document)), tail_(tail), delivered_(delivered) {}
  MaybeError get(const Exchange&, std::string&, ResponseSink& sink) override {
    if (!sink.status(200)) return Error("stopped");
    const std::string padding(4096, ' ');
    for (size_t at = 0; at < document_.size(); at += 4096) {
      const std::string_view piece = std::string_view(document_).substr(at, 4096);
      // Counted before the sink decides, so the piece that gets refused is included. That is why
      // limits in the test below allow 4096 bytes beyond the maximum.
      delivered_ += piece.size();
      if (!sink.data(piece)) return Error("stopped");
    }
    // Sends whole blocks and then the rest: a tail of 5000 gives 4096 and 904. Subtracting the
    // smaller of the two keeps the unsigned counter from wrapping below zero.
    for (size_t left = tail_; left > 0; left -= std::min(left, padding.size())) {
      delivered_ += std::min(left, padding.size());
      if (!sink.data(std::string_view(padding).substr(0, std::min(left, padding.size())))) {
        return Error("stopped");
      }
    }
    return Error("timed out");  // what a connection held open ends in
  }

 private:
  std::string document_;
  size_t tail_;
  size_t& delivered_;
};

// Replaces the network of FakeSystem for the version request and keeps its files, lock and log.
// The counter lives here so that it can be read after the transport is gone.
class StreamingSystem : public FakeSystem {
 public:
  std::string versionDocument;
  size_t tail = 0;
  size_t delivered = 0;
  bool versionAsked = false;
  std::unique_ptr<HttpClient> newHttpClient(std::chrono::milliseconds timeout) override {
    // The version request goes to the stream, the download to the canned network.
    class Switch : public Transport {
     public:
      Switch(StreamingSystem& system) : system_(system) {}
      MaybeError get(const Exchange& exchange, std::string& location, ResponseSink& sink) override {
        if (exchange.url.text() != kVersionUrl) {
          // A transport made for this one request; it works on the system's own responses and list
          // of exchanges.
          return FakeTransport(system_.responses, system_.exchanges).get(exchange, location, sink);
        }
        // StreamingTransport ignores the exchange it is given, so the request is recorded here.
        system_.exchanges.push_back(exchange);
        return StreamingTransport(system_.versionDocument, system_.tail, system_.delivered)
            .get(exchange, location, sink);
      }

     private:
      StreamingSystem& system_;
    };
    return std::make_unique<HttpClient>(std::make_unique<Switch>(*this), ProxyEnvironment{},
                                        timeout);
  }
};

TEST(SelfUpdate, TheVersionDocumentIsReadToItsEndAndToSixtyFourKibibytesAtMost) {
  const std::string good = document("2.0", kServedSha);
  struct Row {
    const char* name;
    std::string document;
    size_t tail;
    bool updated;
    size_t mostDelivered;
  };
  const std::string leading(kMaxVersionDocument - good.size(), '\n');
  const std::string tricky =
      "{\"version\":\"2.0}\",\"x\":\"\\\"}]\",\"sha256\":\"" + kServedSha + "\"}";
  const Row rows[] = {
      // The connection stays open after the document: the check ends with the document.
      {"held open", good, size_t{1} << 30, true, good.size()},
      {"braces in strings", tricky, size_t{1} << 30, true, tricky.size()},
      {"endless whitespace", "", size_t{1} << 30, false, kMaxVersionDocument + 4096},
      {"endless inside the object", "{\"version\":\"2.0\",", size_t{1} << 30, false,
       kMaxVersionDocument + 4096},
      {"exactly the limit", leading + good, size_t{1} << 30, true, kMaxVersionDocument},
      {"one byte over", leading + " " + good, 0, false, kMaxVersionDocument + 4096},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StreamingSystem system;
    system.files[kProgram] = kRunning;
    system.versionDocument = row.document;
    system.tail = row.tail;
    serveProgram(system);
    UpdateSettings settings = linuxSettings();
    EXPECT_EQ(selfUpdate(kServer, settings, system), row.updated);
    EXPECT_LE(system.delivered, row.mostDelivered);
  }
}

TEST(VersionDocument, DecodesLikeTheServerMeansIt) {
  struct Row {
    const char* body;
    bool ok;
    const char* version;
    const char* sha;
  };
  // A key that is absent or null leaves its field empty, and a bare null decodes to an empty
  // document. Wrong value types, an array, empty input and an unclosed object are errors; for
  // those rows the last two columns are not compared.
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
    // Ends the test on a mismatch, since the lines below read a value that exists only on success.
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
  // The empty piece in the middle must leave the digest unchanged.
  for (const char* piece : {"a", "", "bc"}) hash->add(piece);
  EXPECT_EQ(hexDigest(hash->finish().value()), sha256Of("abc"));
}

}  // namespace
}  // namespace update

namespace update {
namespace {

using Time = UpdateProgress::Clock::time_point;
using std::chrono::milliseconds;

// Long after any delay.
const Time kLater = UpdateProgress::Clock::now() + std::chrono::hours(1);

// One look at the window: `report` gets the start time and places its events relative to it, then
// the view is taken looksAtMs after that start.
struct ProgressStep {
  const char* name;
  // What the update reported, at milliseconds after the start, before the window looks.
  std::function<void(UpdateProgress&, Time)> report;
  int looksAtMs;
  bool visible;
  std::string text;
};

// The delay is 500 ms throughout. It is inclusive: hidden at 499, visible at 500.
const ProgressStep kProgressSteps[] = {
    {"NothingBeforeTheCheckStarts", [](UpdateProgress&, Time) {}, 5000, false, ""},
    {"CheckWithinTheDelay", [](UpdateProgress& p, Time t) { p.checking(t); }, 499, false, ""},
    {"CheckLongerThanTheDelay", [](UpdateProgress& p, Time t) { p.checking(t); }, 500, true,
     kCheckingText},
    {"QuickCheckThenDownloadWithinTheDelay",
     [](UpdateProgress& p, Time t) {
       p.checking(t);
       // The download has its own delay. At 700 ms the check began 700 ms ago, but the download
       // only 400 ms ago, so nothing shows; at 800 ms it has reached 500.
       p.downloading("2.0", t + milliseconds(300));
     },
     700, false, ""},
    {"DownloadLongerThanTheDelay",
     [](UpdateProgress& p, Time t) {
       p.checking(t);
       p.downloading("2.0", t + milliseconds(300));
     },
     800, true, kDownloadingText},
    {"EndedWindowGoes",
     [](UpdateProgress& p, Time t) {
       p.checking(t);
       // Ending hides the window however much time has passed since the check began.
       p.finish();
     },
     5000, false, ""},
};

class ProgressDelay : public testing::TestWithParam<ProgressStep> {};

TEST_P(ProgressDelay, ShowsTheWindowOnlyAfterTheDelay) {
  const ProgressStep& step = GetParam();
  UpdateProgress progress(milliseconds(500));
  // All later times are derived from this one, so the outcome does not depend on how fast the test
  // runs.
  const Time start = UpdateProgress::Clock::now();
  step.report(progress, start);
  const UpdateProgress::View view = progress.view(start + milliseconds(step.looksAtMs));
  EXPECT_EQ(view.visible, step.visible);
  EXPECT_EQ(view.text, step.text);
}

INSTANTIATE_TEST_SUITE_P(Steps, ProgressDelay, testing::ValuesIn(kProgressSteps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateProgress, OnceShownTheWindowStaysThroughTheDownloadsOwnDelay) {
  UpdateProgress progress(milliseconds(500));
  const Time start = UpdateProgress::Clock::now();
  progress.checking(start);
  EXPECT_TRUE(progress.view(start + milliseconds(600)).visible);
  progress.downloading("2.0", start + milliseconds(700));
  // Only 10 ms into the download, which on its own would still be hidden. The window stays because
  // it was already visible at 600 ms, so it does not flicker between the two phases.
  const UpdateProgress::View view = progress.view(start + milliseconds(710));
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(view.text, kDownloadingText);
  EXPECT_EQ(view.version, "Neue Version: 2.0");
  progress.finish();
  EXPECT_FALSE(progress.view(start + milliseconds(720)).visible);
  EXPECT_TRUE(progress.view(start + milliseconds(720)).ended);
}

TEST(UpdateProgress, BarShareOfTheAnnouncedLength) {
  struct Row {
    std::optional<std::uint64_t> total;
    std::uint64_t received;
    std::optional<int> permille;
  };
  // The share is in thousandths: 250 of 1000 gives 250. Without a total there is no share, a total
  // of zero counts as full, and the last row needs sizes beyond 32 bits.
  const Row rows[] = {{std::nullopt, 5000, std::nullopt},
                      {1000, 0, 0},
                      {1000, 250, 250},
                      {1000, 1000, 1000},
                      {1000, 1500, 1000},  // more than announced: full, never beyond
                      {0, 0, 1000},
                      {std::uint64_t{1} << 40, std::uint64_t{1} << 39, 500}};
  for (const Row& row : rows) {
    UpdateProgress::View view;
    view.total = row.total;
    view.received = row.received;
    EXPECT_EQ(view.permille(), row.permille) << row.received;
  }
}

TEST(UpdateProgress, ServersVersionShowsWithoutControlCharacters) {
  UpdateProgress progress(milliseconds(0));
  progress.downloading("2.0\n\x1b[31m");
  const std::string version = progress.view(kLater).version;
  EXPECT_EQ(version.find('\n'), std::string::npos);
  EXPECT_EQ(version.find('\x1b'), std::string::npos);
  // rfind with position 0 tests for a prefix. What takes the place of the control characters is
  // left open.
  EXPECT_EQ(version.rfind("Neue Version: 2.0", 0), 0u);
}

// Returned by value before any client, lock or output file refers to it.
FakeSystem updatingSystem() {
  FakeSystem system;
  system.files[kProgram] = kRunning;
  serveUpdate(system);
  return system;
}

UpdateSettings runningSettings() {
  UpdateSettings settings = linuxSettings();
  return settings;
}

TEST(SelfUpdateProgress, ReportsTheBytesOfTheAnnouncedLengthAndEnds) {
  FakeSystem system = updatingSystem();
  UpdateProgress progress(milliseconds(0));
  std::optional<UpdateProgress::View> midway;
  system.responses[kProgramUrl].announceLength = true;
  // Set after updatingSystem, because serveProgram replaces the whole response. The view is stored
  // by value, so later progress does not change what is checked.
  system.responses[kProgramUrl].midway = [&] { midway = progress.view(kLater); };
  EXPECT_TRUE(selfUpdate(kServer, runningSettings(), system, progress));
  ASSERT_TRUE(midway);
  EXPECT_EQ(midway->text, kDownloadingText);
  EXPECT_EQ(midway->version, "Neue Version: 2.0");
  // 17 of the 35 bytes, while the total is already the full announced length.
  EXPECT_EQ(midway->received, std::string_view(kServed).size() / 2);
  EXPECT_EQ(midway->total, std::string_view(kServed).size());
  EXPECT_TRUE(progress.view(kLater).ended);
}

TEST(SelfUpdateProgress, WithoutALengthTheBarHasNoMeasure) {
  FakeSystem system = updatingSystem();
  UpdateProgress progress(milliseconds(0));
  std::optional<UpdateProgress::View> midway;
  // No length is announced here, so received bytes still count but permille has nothing to divide
  // by.
  system.responses[kProgramUrl].midway = [&] { midway = progress.view(kLater); };
  EXPECT_TRUE(selfUpdate(kServer, runningSettings(), system, progress));
  ASSERT_TRUE(midway);
  EXPECT_EQ(midway->received, std::string_view(kServed).size() / 2);
  EXPECT_EQ(midway->permille(), std::nullopt);
}

TEST(SelfUpdateProgress, SkippingTheDownloadLeavesTheProgramFileAndDeletesTheNewFile) {
  FakeSystem system = updatingSystem();
  UpdateProgress progress(milliseconds(0));
  system.responses[kProgramUrl].midway = [&] {
    // Proves that the file existed when the download was skipped, so its absence afterwards means
    // it was deleted.
    EXPECT_TRUE(system.files.count(kNew));
    progress.skip();
  };
  EXPECT_FALSE(selfUpdate(kServer, runningSettings(), system, progress));
  EXPECT_EQ(system.files[kProgram], kRunning);
  EXPECT_FALSE(system.files.count(kNew));
  EXPECT_FALSE(system.files.count(kOld));
  EXPECT_FALSE(system.started);
  EXPECT_TRUE(progress.view(kLater).ended);
}

TEST(SelfUpdateProgress, SkippingTheCheckAsksForNothingMore) {
  FakeSystem system = updatingSystem();
  UpdateProgress progress(milliseconds(0));
  // The skip comes in the middle of a version answer that is valid. The single exchange and the
  // empty log show that the answer is not acted on.
  system.responses[kVersionUrl].midway = [&] { progress.skip(); };
  EXPECT_FALSE(selfUpdate(kServer, runningSettings(), system, progress));
  ASSERT_EQ(system.exchanges.size(), 1u);
  EXPECT_TRUE(system.logLines.empty());
  EXPECT_EQ(system.files[kProgram], kRunning);
  EXPECT_FALSE(system.files.count(kNew));
  EXPECT_TRUE(progress.view(kLater).ended);
}

TEST(SelfUpdateProgress, SkippedBeforeTheCheckAsksForNothing) {
  FakeSystem system = updatingSystem();
  UpdateProgress progress(milliseconds(0));
  // A skip made in advance must last: selfUpdate may not reset it when it begins, and it still has
  // to mark the progress as ended.
  progress.skip();
  EXPECT_FALSE(selfUpdate(kServer, runningSettings(), system, progress));
  EXPECT_TRUE(system.exchanges.empty());
  EXPECT_EQ(system.files[kProgram], kRunning);
  EXPECT_TRUE(progress.view(kLater).ended);
}

TEST(SelfUpdateProgress, DevelopmentBuildShowsNothing) {
  FakeSystem system = updatingSystem();
  UpdateProgress progress(milliseconds(0));
  UpdateSettings settings = runningSettings();
  settings.appVersion = "dev";
  EXPECT_FALSE(selfUpdate(kServer, settings, system, progress));
  // With no delay and a look an hour later, any reported check would be visible, so none was
  // reported.
  EXPECT_FALSE(progress.view(kLater).visible);
  EXPECT_TRUE(system.exchanges.empty());
}

}  // namespace
}  // namespace update
