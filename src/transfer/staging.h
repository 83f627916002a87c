#pragma once
// Staging of received files: saveChunk and saveDone, called by the page functions (bridge/).
// Names in names.h, folders in transfer_folders.h, the platform part in staging_platform.h.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/log.h"

namespace transfer {

// What saveDone reports: the number of entries handed to the clipboard, and the error of the
// hand-over or of what came before it. The count stands also when the hand-over failed.
struct [[nodiscard]] SaveDoneResult {
  std::int64_t count = 0;
  core::MaybeError error;

  // The page sees the error when there is one, else the count.
  core::Result<std::int64_t> toResult() const;
};

// What staging needs from outside; the program uses the system's, tests their own.
struct StagingSeams {
  std::function<std::string()> saveBase;      // the staging root, computed at each use
  std::function<core::LocalTime()> localNow;  // names the staging folder of a new transfer
  std::function<core::MaybeError(const std::vector<std::string>&)> setFilesOnClipboard;
};

// A transfer that has begun: its staging folder and what its calls have made there.
struct ActiveTransfer;

// Received files, staged in one folder per transfer under the staging root. Each transfer makes
// a folder of its own when it starts: where its name is taken (by an earlier transfer of the
// same id in the same second, say), it takes the next twin name, "<time>~2-<id>" and on. Safe to
// use from any thread; transfers with different ids proceed side by side.
//
// Names are compared the way Windows' file systems compare them, without regard to letter case,
// on every system so a page meets the same answers everywhere: within one transfer a name that
// differs from an earlier one only in case is refused, and ids that differ only in case get
// staging folders of their own.
class Staging {
 public:
  explicit Staging(StagingSeams seams) : seams_(std::move(seams)) {}

  // Appends the Base64 `data` to the file `name` of transfer `id`, or creates the folder `name`
  // when `isDir`.
  core::MaybeError saveChunk(const std::string& id, std::string_view name, std::string_view data,
                             bool isDir);
  // Ends transfer `id` and puts the top-level entries of its folder on the clipboard.
  SaveDoneResult saveDone(const std::string& id);
  // Removes what lies in the staging root for more than 48 hours; failures are ignored.
  void cleanupSaves();

  // A transfer that never reaches saveDone (its window closed, its page died) would hold what
  // it holds of the root (a descriptor, on Linux) for the life of the process. So what a
  // transfer without a call for kIdleRelease holds is let go, and its next chunk takes it up
  // again. saveChunk and saveDone do this at most once per kIdleRelease, with the time of the
  // call; tests call it with a time of their own.
  static constexpr std::chrono::seconds kIdleRelease{10};
  void releaseIdle(std::chrono::steady_clock::time_point now);

 private:
  core::Result<std::shared_ptr<ActiveTransfer>> transferFor(const std::string& id);
  // The cleanup, and the names of the root's entries that are left. A transfer whose folder the
  // cleanup removed is forgotten: a later chunk of its id starts a new transfer.
  std::vector<std::string> cleanupAndList();
  // releaseIdle when the last one was kIdleRelease ago or more.
  void releaseIdleNowAndThen();

  StagingSeams seams_;
  std::mutex transferMu_;  // guards transferDirs_ and lastRelease_, nothing else
  // Transfer id (exact text) -> its staging folder and what was made there.
  std::map<std::string, std::shared_ptr<ActiveTransfer>> transferDirs_;
  std::chrono::steady_clock::time_point lastRelease_{};
};

// The staging root in the user's temporary folder.
std::string saveBase();

// The program's staging, with the system's root, clock and clipboard; it lives as long as the
// process. The page functions call these.
Staging& programStaging();
core::MaybeError saveChunk(const std::string& id, std::string_view name, std::string_view data,
                           bool isDir);
SaveDoneResult saveDone(const std::string& id);

}  // namespace transfer
