#include "transfer/staging.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <span>

#include "core/base64.h"
#include "core/case_fold.h"
#include "transfer/names.h"
#include "transfer/staging_platform.h"
#include "transfer/transfer_folders.h"

namespace transfer {
namespace {

namespace fs = std::filesystem;

constexpr auto kMaximumAge = std::chrono::hours(48);

fs::path fsPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Whether `inner` names something below `outer`, judged on the paths' text alone.
bool liesInside(const std::string& inner, const std::string& outer) {
  const fs::path relative =
      fsPath(inner).lexically_normal().lexically_relative(fsPath(outer).lexically_normal());
  if (relative.empty() || relative.is_absolute() || relative == fs::path(".")) return false;
  return *relative.begin() != fs::path("..");
}

// The staging folder's name: the time, and the id. A folder whose plain name is taken (by an
// earlier transfer of the id in the same second, or by an id that differs only in letter case)
// gets "~" and a number after the time, which no plain name can have there.
std::string folderName(const core::LocalTime& time, const std::string& id, int twin) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  std::string name = stamp;
  if (twin > 1) {
    name += '~';
    name += std::to_string(twin);
  }
  name += '-';
  name += id;
  return name;
}

std::string parentOf(const std::string& path) {
  return path.substr(0, path.rfind(platform::kSeparator));
}

// The path's elements below `root`: the staging folder's name, then the relative name's.
std::vector<std::string> elementsBelow(const std::string& folder, const std::string& relative) {
  std::vector<std::string> elements{folder.substr(folder.rfind(platform::kSeparator) + 1)};
  for (std::size_t start = 0; !relative.empty();) {
    const std::size_t end = relative.find(platform::kSeparator, start);
    elements.push_back(relative.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return elements;
}

}  // namespace

struct ActiveTransfer {
  ActiveTransfer(std::string folderPath, std::string root)
      : folder(std::move(folderPath)), folders(std::move(root)) {}

  const std::string folder;  // full path of the staging folder
  TransferFolders folders;
  // When a call last began, as steady_clock ticks: read by releaseIdle on another thread.
  std::atomic<std::chrono::steady_clock::rep> lastUse{
      std::chrono::steady_clock::now().time_since_epoch().count()};

  void used() { lastUse.store(std::chrono::steady_clock::now().time_since_epoch().count()); }
  bool idleAt(std::chrono::steady_clock::time_point now) const {
    return now.time_since_epoch().count() - lastUse.load() >=
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(Staging::kIdleRelease)
               .count();
  }
  std::mutex namesMu;  // guards spellings and taken
  // Every path received so far (and each folder above it), as the page spelled it, by its
  // case-folded form; elements joined by '/'.
  std::map<std::string, std::string> spellings;
  std::set<std::string> taken;  // the whole paths among them, as spelled

  // The path below the staging folder ([0] of the elements), elements joined by '/'.
  static std::string whole(const std::vector<std::string>& elements) {
    return joinElements(std::span<const std::string>(elements).subspan(1), '/');
  }

  bool takenBefore(const std::vector<std::string>& elements) {
    const std::string spelled = whole(elements);
    std::lock_guard<std::mutex> lock(namesMu);
    return taken.count(spelled) > 0;
  }

  // Records the path's elements, or refuses them when one differs from an earlier one only in
  // letter case: on Windows both would name one file, and their data would be mixed.
  bool takeName(const std::vector<std::string>& elements) {
    // The path and each folder above it, case-folded and as spelled.
    std::vector<std::pair<std::string, std::string>> prefixes;
    std::string spelled;
    for (std::size_t i = 1; i < elements.size(); ++i) {
      if (i > 1) spelled += '/';
      spelled += elements[i];
      prefixes.emplace_back(core::foldNameCase(spelled), spelled);
    }
    std::lock_guard<std::mutex> lock(namesMu);
    for (const auto& [folded, asSpelled] : prefixes) {
      const auto found = spellings.find(folded);
      if (found != spellings.end() && found->second != asSpelled) return false;
    }
    for (auto& [folded, asSpelled] : prefixes) spellings.emplace(std::move(folded), asSpelled);
    taken.insert(std::move(spelled));
    return true;
  }
};

core::Result<std::int64_t> SaveDoneResult::toResult() const {
  if (error.failed()) return error.error();
  return count;
}

core::Result<std::shared_ptr<ActiveTransfer>> Staging::transferFor(const std::string& id) {
  std::lock_guard<std::mutex> lock(transferMu_);
  const auto found = transferDirs_.find(id);
  if (found != transferDirs_.end()) return found->second;
  const std::vector<std::string> inRoot = cleanupAndList();
  const std::string root = seams_.saveBase();
  const core::LocalTime now = seams_.localNow();

  // A transfer's folder is its own: a name that is taken already, by anything in the root or by
  // another running transfer (whose folder may be gone meanwhile), is passed over for the next
  // twin. That keeps a finished id's next transfer in the same second out of the earlier one's
  // folder, whose files it would append to. Where names differ only in letter case they name one
  // folder on Windows, so they count as taken on every system.
  std::set<std::string> taken;  // case-folded
  for (const std::string& name : inRoot) taken.insert(core::foldNameCase(name));
  for (const auto& [otherId, other] : transferDirs_) {
    taken.insert(
        core::foldNameCase(other->folder.substr(other->folder.rfind(platform::kSeparator) + 1)));
  }
  std::string folder = root;
  if (folder.empty() || folder.back() != platform::kSeparator) folder += platform::kSeparator;
  for (int twin = 1;; ++twin) {
    const std::string name = folderName(now, id, twin);
    if (!taken.insert(core::foldNameCase(name)).second) continue;
    if (!liesInside(folder + name, root)) return invalidName(id);
    auto transfer = std::make_shared<ActiveTransfer>(folder + name, parentOf(folder + name));
    // Making the folder claims the name; what the listing could not see (another process's
    // transfer begun meanwhile, say) makes it find the name taken, and the next twin is tried.
    core::Result<bool> made = transfer->folders.createNewFolder(name);
    if (!made) return made.error();
    if (!*made) continue;
    transferDirs_.emplace(id, transfer);
    return transfer;
  }
}

core::MaybeError Staging::saveChunk(const std::string& id, std::string_view name,
                                    std::string_view data, bool isDir) {
  core::Result<std::string> relative = transfer::relativeStagingPath(name, platform::kSeparator);
  if (!relative) return relative.error();
  if (!isPlainElement(id)) return invalidName(id);

  releaseIdleNowAndThen();
  core::Result<std::shared_ptr<ActiveTransfer>> found = transferFor(id);
  if (!found) return found.error();
  ActiveTransfer& transfer = **found;
  transfer.used();
  const std::vector<std::string> elements = elementsBelow(transfer.folder, *relative);
  // A name taken before in this spelling has passed the checks below.
  if (!transfer.takenBefore(elements)) {
    // The element rules already keep the target inside; the check guards against a gap in them.
    if (!liesInside(transfer.folder + platform::kSeparator + *relative, transfer.folder)) {
      return invalidName(std::string(name));
    }
    if (!transfer.takeName(elements)) {
      std::string shown(name);
      std::replace(shown.begin(), shown.end(), '\\', '/');
      return invalidName(shown);
    }
  }

  // Every element is reached from the checked root without following a link, so that nothing
  // planted in the root or in a transfer's folder leads a write out of staging. Folders made
  // once are remembered, so a chunk of a file costs one open, its write and its close.
  if (isDir) return transfer.folders.createFolders(elements);
  if (core::MaybeError error = transfer.folders.createParentFolders(elements); error.failed()) {
    return error;
  }
  core::Result<std::string> bytes = core::decodeBase64(data);
  if (!bytes) return bytes.error();
  return transfer.folders.appendToFile(elements, *bytes);
}

SaveDoneResult Staging::saveDone(const std::string& id) {
  releaseIdleNowAndThen();
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(transferMu_);
    const auto found = transferDirs_.find(id);
    if (found == transferDirs_.end()) return {0, core::Error("keine Dateien empfangen")};
    folder = found->second->folder;
    transferDirs_.erase(found);
  }
  core::Result<std::vector<std::string>> names =
      platform::listFolder(parentOf(folder), elementsBelow(folder, {}));
  if (!names) return {0, names.error()};
  std::sort(names->begin(), names->end());  // byte order of the UTF-8 names
  std::vector<std::string> paths;
  paths.reserve(names->size());
  for (const std::string& entry : *names) paths.push_back(folder + platform::kSeparator + entry);
  const auto count = static_cast<std::int64_t>(paths.size());
  return {count, seams_.setFilesOnClipboard(paths)};
}

// Only under a root that passes the check, and never through a link: a root planted by someone
// else as a link to their victim's folder must not have that folder emptied.
// Called with transferMu_ held.
std::vector<std::string> Staging::cleanupAndList() {
  const std::string root = seams_.saveBase();
  const auto now = std::chrono::system_clock::now();
  std::vector<std::string> left;
  std::set<std::string> removed;
  for (const platform::RootEntry& entry : platform::listRootEntries(root)) {
    if (now - entry.modified > kMaximumAge) {
      platform::removeRootEntry(root, entry.name);
      removed.insert(entry.name);
    } else {
      left.push_back(entry.name);
    }
  }
  if (!removed.empty()) {
    std::erase_if(transferDirs_, [&](const auto& item) {
      const std::string& folder = item.second->folder;
      return removed.count(folder.substr(folder.rfind(platform::kSeparator) + 1)) > 0;
    });
  }
  return left;
}

void Staging::cleanupSaves() {
  std::lock_guard<std::mutex> lock(transferMu_);
  (void)cleanupAndList();
}

void Staging::releaseIdle(std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> lock(transferMu_);
  lastRelease_ = now;
  for (const auto& [id, transfer] : transferDirs_) {
    if (transfer->idleAt(now)) transfer->folders.release();
  }
}

void Staging::releaseIdleNowAndThen() {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(transferMu_);
    if (now - lastRelease_ < kIdleRelease) return;
  }
  releaseIdle(now);
}

std::string saveBase() { return platform::stagingRoot(); }

}  // namespace transfer
