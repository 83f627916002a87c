#include "update/self_update.h"

#include "core/ascii.h"
#include "core/format.h"
#include "core/json.h"
#include "core/quote.h"
#include "update/document_signature.h"
#include "update/download_writer.h"
#include "update/platform.h"
#include "update/progress.h"

namespace update {
namespace {

// Finds where the first JSON value of a text ends, fed piece by piece, without parsing it: the
// parser then judges what was found.
class JsonValueEnd {
 public:
  // The length of `piece` up to and including the value's last character, or nothing when the
  // value goes on past it.
  std::optional<std::size_t> feed(std::string_view piece) {
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (step(piece[i])) return scalar_ && !isScalarCharacter(piece[i]) ? i : i + 1;
    }
    return std::nullopt;
  }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool isScalarCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
           c == '-' || c == '.';
  }

  // Whether the value is complete with this character (a number or literal with the first
  // character after it).
  bool step(char c) {
    if (!started_) {
      if (isSpace(c)) return false;
      started_ = true;
      if (c == '"') {
        inString_ = true;
      } else if (c == '{' || c == '[') {
        depth_ = 1;
      } else {
        scalar_ = true;
        return !isScalarCharacter(c);
      }
      return false;
    }
    if (scalar_) return !isScalarCharacter(c);
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
        return depth_ == 0;
      }
      return false;
    }
    if (c == '"') {
      inString_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (c == '}' || c == ']') {
      return --depth_ == 0;
    }
    return false;
  }

  bool started_ = false;
  bool scalar_ = false;
  bool inString_ = false;
  bool escaped_ = false;
  std::size_t depth_ = 0;
};

// The version document's body, whatever the status, up to the end of its first JSON value: a
// server that keeps the connection open afterwards, or sends without end, holds nothing up.
class BodyCollector : public ResponseSink {
 public:
  explicit BodyCollector(const UpdateProgress& progress) : progress_(progress) {}

  bool status(int) override {
    answered_ = true;
    return true;
  }
  bool data(std::string_view chunk) override {
    if (progress_.skipped()) return false;
    const std::optional<std::size_t> end = valueEnd_.feed(chunk);
    if (end) chunk = chunk.substr(0, *end);
    if (chunk.size() > kMaxVersionDocument - body_.size()) {
      tooLong_ = true;
      return false;
    }
    body_.append(chunk);
    return !end;
  }
  const SkipSignal* skipSignal() const override { return &progress_.skipSignal(); }
  bool answered() const { return answered_; }
  bool tooLong() const { return tooLong_; }
  const std::string& body() const { return body_; }

 private:
  const UpdateProgress& progress_;
  bool answered_ = false;
  bool tooLong_ = false;
  JsonValueEnd valueEnd_;
  std::string body_;
};

// Streams a 200 response into ".new" and the hash in one pass; any other status stops before
// the file exists. Writing and hashing run beside the receiving, on the writer's thread.
class DownloadSink : public ResponseSink {
 public:
  DownloadSink(UpdateSystem& system, std::string path, Sha256& hash, UpdateProgress& progress)
      : system_(system), path_(std::move(path)), hash_(hash), progress_(progress) {}

  bool status(int code) override {
    if (code != 200) return false;
    Result<std::unique_ptr<OutputFile>> file = system_.createFile(path_);
    if (!file) return false;
    file_ = std::move(file.value());
    writer_ = std::make_unique<DownloadWriter>(*file_, hash_);
    return true;
  }
  // Each chunk goes to the file first, then to the hash.
  bool data(std::string_view chunk) override {
    if (progress_.skipped() || !writer_ || !writer_->add(chunk)) return false;
    if (head_.size() < kProgramHeadBytes) {
      head_.append(chunk.substr(0, kProgramHeadBytes - head_.size()));
    }
    progress_.received(chunk.size());
    return true;
  }
  void announced(std::uint64_t total) override { progress_.announced(total); }
  const SkipSignal* skipSignal() const override { return &progress_.skipSignal(); }
  // Waits until every byte received is written and hashed; false when a write failed. The
  // file stays open (file() is null when none was created).
  bool finish() {
    const bool written = writer_ && !writer_->finish().failed();
    writer_.reset();
    return written;
  }
  OutputFile* file() const { return file_.get(); }
  // The file's first bytes, kProgramHeadBytes at most.
  std::string_view head() const { return head_; }

 private:
  UpdateSystem& system_;
  std::string path_;
  Sha256& hash_;
  UpdateProgress& progress_;
  std::unique_ptr<OutputFile> file_;
  std::unique_ptr<DownloadWriter> writer_;
  std::string head_;
};

// The digest written as 64 lower-case hexadecimal digits equals the announced one without
// regard to case.
bool matches(Sha256& hash, std::string_view expected) {
  const auto digest = hash.finish();
  return digest && core::equalsIgnoringAsciiCase(hexDigest(*digest), expected);
}

// Whether the file already is the announced one: then a server whose document names another
// version than the one built into its file cannot make every start update again.
bool alreadyInstalled(UpdateSystem& system, const std::string& programFile,
                      const std::string& expected) {
  const std::unique_ptr<Sha256> hash = system.newSha256();
  if (system.readFile(programFile, [&](std::string_view chunk) { hash->add(chunk); }).failed()) {
    return false;
  }
  return matches(*hash, expected);
}

// The folder part of the program file's path, the separator kept where the folder is a root
// ("/", "C:\\").
std::string folderOf(const std::string& programFile, char separator) {
  const std::size_t end = programFile.rfind(separator);
  if (end == std::string::npos) return ".";
  const bool root = end == 0 || programFile[end - 1] == ':';
  return programFile.substr(0, root ? end + 1 : end);
}

}  // namespace

std::string hexDigest(const std::array<std::uint8_t, 32>& digest) {
  std::string out;
  for (const std::uint8_t byte : digest) core::appendHexByte(out, byte, false);
  return out;
}

Result<versionInfo> decodeVersionInfo(std::string_view body, bool withSignature) {
  Result<core::JsonValue> value = core::parseFirstJsonValue(body);
  if (!value) return value.error();
  versionInfo info;
  MaybeError error =
      withSignature
          ? core::decodeTextFields(*value, {{"version", &info.Version},
                                            {"sha256", &info.SHA256},
                                            {"signature", &info.Signature},
                                            {"release", &info.Release}})
          : core::decodeTextFields(*value, {{"version", &info.Version}, {"sha256", &info.SHA256}});
  if (error.failed()) return std::move(error).error();
  return info;
}

bool selfUpdate(const std::string& server, const UpdateSettings& settings, UpdateSystem& system) {
  UpdateProgress progress;
  return selfUpdate(server, settings, system, progress);
}

bool selfUpdate(const std::string& server, const UpdateSettings& settings, UpdateSystem& system,
                UpdateProgress& progress) {
  if (settings.appVersion == "dev") return false;
  const std::optional<UpdatePlatform> platform = updatePlatform(settings.platform);
  if (!platform) return false;
  // A build that names a key takes only documents signed with it; a key it cannot read makes
  // every document fail rather than none be checked.
  std::optional<Result<P256PublicKey>> key;
  if (!settings.updateKey.empty()) key = parseUpdateKey(settings.updateKey);
  // The window goes whichever way the update ends.
  struct Finish {
    UpdateProgress& progress;
    ~Finish() { progress.finish(); }
  } finish{progress};

  progress.checking();
  std::unique_ptr<HttpClient> client = system.newHttpClient(settings.versionTimeout);
  BodyCollector versionBody(progress);
  // A body cut short after a complete document still counts, so only a failure before the
  // response arrived ends the check here; decoding judges the rest.
  if (client->get(server + platform->versionPath, versionBody).failed() &&
      !versionBody.answered()) {
    return false;
  }
  if (versionBody.tooLong() || progress.skipped()) return false;
  Result<versionInfo> info = decodeVersionInfo(versionBody.body(), key.has_value());
  if (!info || info->Version.empty() || info->Version == settings.appVersion ||
      info->SHA256.size() != 64) {
    return false;
  }
  // Before anything is downloaded: the platform in the signed text keeps a document for
  // another platform from being taken here.
  if (key && (!*key || checkDocumentSignature(key->value(), platform->name, info->Version,
                                              info->SHA256, info->Release, info->Signature)
                           .failed())) {
    return false;
  }
  // Every document ever signed stays valid: only one of a later release than this build's may
  // replace it, so an old document served again cannot take the program back. An operator who
  // wants an older version signs it anew, with a fresh number.
  if (key) {
    const std::optional<std::uint64_t> release = parseReleaseNumber(info->Release);
    if (!release || *release <= settings.releaseNumber) return false;
  }

  Result<std::string> programFile = system.programFile();
  if (!programFile) return false;
  // A program installed where this user may not write would download at every start and then
  // fail to swap; the one line tells the technician why it never updates.
  const std::string folder = folderOf(*programFile, platform->pathSeparator);
  if (system.checkFolderWritable(folder).failed()) {
    system.log(core::format(kFolderNotWritableLine, core::escapeControls(info->Version),
                            core::escapeControls(folder)));
    return false;
  }
  // One update at a time: two processes sharing ".new" could swap in a mix of both downloads.
  // The one that finds the lock taken goes on starting the version it runs; after the lock is
  // taken, a program file that another process has already replaced is found up to date.
  Result<std::unique_ptr<UpdateLock>> lock = system.lockUpdate(*programFile);
  if (!lock) return false;
  if (alreadyInstalled(system, *programFile, info->SHA256)) return false;

  // The version comes from the server: a line break or a terminal's control sequence in it must
  // not forge a line or reach the reader's terminal.
  system.log(core::format("Update %s -> %s", core::escapeControls(settings.appVersion),
                          core::escapeControls(info->Version)));

  progress.downloading(info->Version);
  client->setTimeout(settings.downloadTimeout);
  const std::string newFile = *programFile + ".new";
  const std::string oldFile = *programFile + ".old";
  const std::unique_ptr<Sha256> hash = system.newSha256();
  DownloadSink download(system, newFile, *hash, progress);
  const MaybeError failure = client->get(server + platform->programPath, download);
  const bool complete = download.finish();
  OutputFile* written = download.file();
  // Its connections are not handed down to the new process.
  client.reset();
  if (written == nullptr) return false;
  // A skip that came as the last bytes arrived still counts: the technician chose the running
  // version.
  const bool verified =
      !failure.failed() && complete && !progress.skipped() && matches(*hash, info->SHA256);
  // A file of another system or machine would leave a program file that never starts again,
  // and so no update that could mend it.
  const bool runnable = verified && isProgramFor(download.head(), platform->program);
  // Only a file that is to take the program's place is put on the disk; a flush that fails
  // fails the update like a write.
  const bool flushed = runnable && !written->flush().failed();
  written->close();
  // The removals below clean up after a failed update; the start goes on with the running
  // version either way, and a leftover ".new" or ".old" is removed by the next update.
  if (!flushed) {
    if (verified && !runnable) system.log(kNotAProgramLine);
    (void)system.removeFile(newFile);
    return false;
  }
  if (system.checkReplacement(*programFile, newFile, settings.expectedPublisher).failed()) {
    (void)system.removeFile(newFile);
    return false;
  }

  // Its absence is the usual case.
  (void)system.removeFile(oldFile);
  if (system.renameReplacing(*programFile, oldFile).failed()) {
    (void)system.removeFile(newFile);
    return false;
  }
  // The file that was written and hashed, not whatever may carry its name by now.
  if (written->moveTo(*programFile).failed()) {
    // Nothing more can be done when the way back fails too: the running process goes on from
    // ".old", where a person can find it.
    (void)system.renameReplacing(oldFile, *programFile);
    return false;
  }
  // The lock is held until the start's outcome is known, so that the way back below cannot
  // meet another process's swap; a new version that asks for it meanwhile goes on starting.
  if (!system.startProcess(*programFile, settings.arguments).failed()) return true;
  if (platform->startFailureUndoesSwap) {
    // The running version takes its place again; the file that cannot run goes with it.
    (void)system.renameReplacing(oldFile, *programFile);
  }
  return false;
}

bool selfUpdate(const std::string& server, std::string_view appVersion,
                std::span<const std::string> arguments) {
  if (appVersion == "dev") return false;
  const std::unique_ptr<UpdateSystem> system = newPlatformSystem();
  UpdateSettings settings;
  settings.appVersion = std::string(appVersion);
  settings.arguments.assign(arguments.begin(), arguments.end());
  UpdateProgress progress;
  const std::unique_ptr<ProgressWindow> window = openProgressWindow(progress);
  return selfUpdate(server, settings, *system, progress);
}

}  // namespace update
