#pragma once
// Replacing the program file with the server's current version at start.
// The entry point of the update; selfUpdate runs in self_update.cpp over UpdateSystem, step by
// step (update_steps.h). Platform files: system_*, http_*, sha256_*, ecdsa_*, progress_window_*
// (_linux.cpp / _win.cpp).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "update/build_trust.h"
#include "update/http.h"

namespace update {

class UpdateProgress;

// The server's version document.
struct versionInfo {
  std::string Version;
  std::string SHA256;
  // Base64 of the document's signature and the release number it covers (decimal digits);
  // read only by builds that name an update key; for the others "signature" and "release" are
  // keys like any other they do not know.
  std::string Signature;
  std::string Release;
};

// The first JSON value of the body; what follows it is ignored.
Result<versionInfo> decodeVersionInfo(std::string_view body, bool withSignature = false);

// The version document is read only up to the end of its first JSON value and to this size
// (after decompression); a longer one is not decoded.
inline constexpr std::size_t kMaxVersionDocument = 64 * 1024;

class Sha256 {
 public:
  virtual ~Sha256() = default;
  virtual void add(std::string_view data) = 0;
  // Nothing when the computation failed.
  virtual std::optional<std::array<std::uint8_t, 32>> finish() = 0;
};

// A file made new for the download; nobody else's file of that name is written through.
class OutputFile {
 public:
  virtual ~OutputFile() = default;  // closes; an error of closing is ignored
  virtual MaybeError write(std::string_view data) = 0;
  // Puts what was written on the disk itself (not only in the system's cache), so that the
  // file survives a power cut once it has taken the program's place. An error fails the update
  // like a failed write.
  virtual MaybeError flush() = 0;
  // Ends the writing; an error of closing is ignored. The file stays known to moveTo, which
  // also puts the new name on the disk.
  virtual void close() = 0;
  // Renames the very file that was written to `target`, replacing that: when another file has
  // taken its name meanwhile, nothing is renamed and the result is an error.
  virtual MaybeError moveTo(const std::string& target) = 0;
};

// Held by the one process that may update the program file; released when dropped.
class UpdateLock {
 public:
  virtual ~UpdateLock() = default;
};

// What the update does to the system; the platform supplies the real one, tests fakes.
class UpdateSystem {
 public:
  virtual ~UpdateSystem() = default;
  virtual std::unique_ptr<HttpClient> newHttpClient(std::chrono::milliseconds timeout) = 0;
  virtual std::unique_ptr<Sha256> newSha256() = 0;
  // The running program's executable, as the system reports it.
  virtual Result<std::string> programFile() = 0;
  // Reads a whole file in chunks.
  virtual MaybeError readFile(const std::string& path,
                              const std::function<void(std::string_view)>& chunk) = 0;
  // Takes the update lock of the program file without waiting; an error when another process
  // holds it.
  virtual Result<std::unique_ptr<UpdateLock>> lockUpdate(const std::string& programFile) = 0;
  // Makes the file new: whatever has the name (a leftover, a link, a folder) is removed first,
  // and when it cannot be, the result is an error.
  virtual Result<std::unique_ptr<OutputFile>> createFile(const std::string& path) = 0;
  virtual MaybeError removeFile(const std::string& path) = 0;
  virtual MaybeError renameReplacing(const std::string& from, const std::string& to) = 0;
  // An error when `replacement` may not take the place of `running`: where the system signs
  // program files, by judgeReplacement over the signatures of both (update/signature.h).
  virtual MaybeError checkReplacement(const std::string& running, const std::string& replacement,
                                      std::string_view expectedPublisher) = 0;
  // Whether this process can make a new file in `folder`, the program file's folder: a test
  // file of a name of its own is created there and removed again. An update that could not
  // swap its download in is not worth downloading.
  virtual MaybeError checkFolderWritable(const std::string& folder) = 0;
  // Starts the program with these arguments after its name; not waited for.
  virtual MaybeError startProcess(const std::string& program,
                                  std::span<const std::string> arguments) = 0;
  // The program's log.
  virtual void log(const std::string& line) = 0;
};

// What the system of this process does alike on every platform: HTTP over the platform's
// transport, the platform's hash, the program's own path and files read through core, the
// program's log. The platform files derive their system from it.
class ProcessSystemBase : public UpdateSystem {
 public:
  std::unique_ptr<HttpClient> newHttpClient(std::chrono::milliseconds timeout) override;
  std::unique_ptr<Sha256> newSha256() override;
  Result<std::string> programFile() override;
  MaybeError readFile(const std::string& path,
                      const std::function<void(std::string_view)>& chunk) override;
  void log(const std::string& line) override;
};

// The system of this process. Supplied by the platform file: system_linux.cpp / system_win.cpp.
std::unique_ptr<UpdateSystem> newPlatformSystem();
// SHA-256 of the platform: sha256_linux.cpp / sha256_win.cpp.
std::unique_ptr<Sha256> newPlatformSha256();

struct UpdateSettings {
  std::string appVersion;
  // This process's arguments after the program name, handed to the new version.
  std::vector<std::string> arguments;
  std::chrono::milliseconds versionTimeout{std::chrono::seconds(8)};
  std::chrono::milliseconds downloadTimeout{std::chrono::seconds(300)};
  // The publisher whose signature a new version must carry; empty where the build names none.
  std::string expectedPublisher{buildPublisher};
  // The key whose signature the version document must carry; empty where the build names none.
  std::string updateKey{buildUpdateKey};
  // With a key: a document is taken only when its signed release number is greater than this.
  std::uint64_t releaseNumber{buildReleaseNumber};
  // Which program of the service is installed (update/platform.h).
  std::string platform{buildPlatform};
};

// The one line logged of a failure: a served file that cannot run here is refused on every
// start, and the operator needs to see why each start downloads in vain.
inline constexpr char kNotAProgramLine[] =
    "Update verworfen: keine Programmdatei für dieses System";

// The one line logged when the program's folder cannot take the new file (a program installed
// where the technician may not write): every start would otherwise download in vain.
// %s: the new version, then the folder.
inline constexpr char kFolderNotWritableLine[] =
    "Update auf %s nicht möglich: in den Programmordner %s kann nicht geschrieben werden";

// True when a new process runs the new version and this one has to end.
bool selfUpdate(const std::string& server, const UpdateSettings& settings, UpdateSystem& system);

// The same, reporting its steps and bytes to `progress`, which it finishes on return; once
// progress.skipped(), the check or download ends, a partial ".new" is deleted and the result is
// false.
bool selfUpdate(const std::string& server, const UpdateSettings& settings, UpdateSystem& system,
                UpdateProgress& progress);

// The program's own update over the real system.
bool selfUpdate(const std::string& server, std::string_view appVersion,
                std::span<const std::string> arguments);

// 64 lower-case hexadecimal digits.
std::string hexDigest(const std::array<std::uint8_t, 32>& digest);

}  // namespace update
