#include "update/update_steps.h"

#include "core/ascii.h"
#include "core/format.h"
#include "core/quote.h"
#include "update/download_writer.h"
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
  // Hands the file over (null when none was created).
  std::unique_ptr<OutputFile> release() { return std::move(file_); }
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

std::optional<versionInfo> fetchAnnouncement(HttpClient& client, const std::string& server,
                                             const UpdatePlatform& platform,
                                             const UpdateSettings& settings, const UpdateKey& key,
                                             UpdateProgress& progress) {
  BodyCollector versionBody(progress);
  // A body cut short after a complete document still counts, so only a failure before the
  // response arrived ends the check here; decoding judges the rest.
  if (client.get(server + platform.versionPath, versionBody).failed() && !versionBody.answered()) {
    return std::nullopt;
  }
  if (versionBody.tooLong() || progress.skipped()) return std::nullopt;
  Result<versionInfo> info = decodeVersionInfo(versionBody.body(), key.named());
  if (!info || info->Version.empty() || info->Version == settings.appVersion ||
      info->SHA256.size() != 64) {
    return std::nullopt;
  }
  return std::move(*info);
}

std::optional<ProgramClaim> claimProgramFile(UpdateSystem& system, const UpdatePlatform& platform,
                                             const versionInfo& info,
                                             const UpdateSettings& settings) {
  Result<std::string> programFile = system.programFile();
  if (!programFile) return std::nullopt;
  // A program installed where this user may not write would download at every start and then
  // fail to swap; the one line tells the technician why it never updates.
  const std::string folder = folderOf(*programFile, platform.pathSeparator);
  if (system.checkFolderWritable(folder).failed()) {
    system.log(core::format(kFolderNotWritableLine, core::escapeControls(info.Version),
                            core::escapeControls(folder)));
    return std::nullopt;
  }
  // One update at a time: two processes sharing ".new" could swap in a mix of both downloads.
  // The one that finds the lock taken goes on starting the version it runs; after the lock is
  // taken, a program file that another process has already replaced is found up to date.
  Result<std::unique_ptr<UpdateLock>> lock = system.lockUpdate(*programFile);
  if (!lock) return std::nullopt;
  if (alreadyInstalled(system, *programFile, info.SHA256)) return std::nullopt;

  // The version comes from the server: a line break or a terminal's control sequence in it must
  // not forge a line or reach the reader's terminal.
  system.log(core::format("Update %s -> %s", core::escapeControls(settings.appVersion),
                          core::escapeControls(info.Version)));
  return ProgramClaim{std::move(*programFile), std::move(lock.value())};
}

std::unique_ptr<OutputFile> downloadVerified(
    std::unique_ptr<HttpClient> client, UpdateSystem& system, const std::string& server,
    const UpdatePlatform& platform, const versionInfo& info, const UpdateSettings& settings,
    const std::string& programFile, UpdateProgress& progress) {
  progress.downloading(info.Version);
  client->setTimeout(settings.downloadTimeout);
  const std::string newFile = programFile + ".new";
  const std::unique_ptr<Sha256> hash = system.newSha256();
  DownloadSink download(system, newFile, *hash, progress);
  const MaybeError failure = client->get(server + platform.programPath, download);
  const bool complete = download.finish();
  std::unique_ptr<OutputFile> written = download.release();
  // Its connections are not handed down to the new process.
  client.reset();
  if (written == nullptr) return nullptr;
  // A skip that came as the last bytes arrived still counts: the technician chose the running
  // version.
  const bool verified =
      !failure.failed() && complete && !progress.skipped() && matches(*hash, info.SHA256);
  // A file of another system or machine would leave a program file that never starts again,
  // and so no update that could mend it.
  const bool runnable = verified && isProgramFor(download.head(), platform.program);
  // Only a file that is to take the program's place is put on the disk; a flush that fails
  // fails the update like a write.
  const bool flushed = runnable && !written->flush().failed();
  written->close();
  // The removals below clean up after a failed update; the start goes on with the running
  // version either way, and a leftover ".new" or ".old" is removed by the next update.
  if (!flushed) {
    if (verified && !runnable) system.log(kNotAProgramLine);
    (void)system.removeFile(newFile);
    return nullptr;
  }
  if (system.checkReplacement(programFile, newFile, settings.expectedPublisher).failed()) {
    (void)system.removeFile(newFile);
    return nullptr;
  }
  return written;
}

bool swapIn(UpdateSystem& system, OutputFile& written, const std::string& programFile) {
  const std::string oldFile = programFile + ".old";
  // Its absence is the usual case.
  (void)system.removeFile(oldFile);
  if (system.renameReplacing(programFile, oldFile).failed()) {
    (void)system.removeFile(programFile + ".new");
    return false;
  }
  // The file that was written and hashed, not whatever may carry its name by now.
  if (written.moveTo(programFile).failed()) {
    // Nothing more can be done when the way back fails too: the running process goes on from
    // ".old", where a person can find it.
    (void)system.renameReplacing(oldFile, programFile);
    return false;
  }
  return true;
}

bool startNewVersion(UpdateSystem& system, const UpdatePlatform& platform,
                     const std::string& programFile, std::span<const std::string> arguments) {
  if (!system.startProcess(programFile, arguments).failed()) return true;
  if (platform.startFailureUndoesSwap) {
    // The running version takes its place again; the file that cannot run goes with it.
    (void)system.renameReplacing(programFile + ".old", programFile);
  }
  return false;
}

}  // namespace update
