#include "transfer/staging.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/base64.h"
#include "core/file.h"
#include "transfer/names.h"
#include "transfer/staging_platform.h"

namespace transfer {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kFolderPermissions = 0755;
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

std::string folderName(const core::LocalTime& time, const std::string& id) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return stamp + id;
}

std::string parentOf(const std::string& path) {
  return path.substr(0, path.rfind(platform::kSeparator));
}

}  // namespace

core::Result<std::int64_t> SaveDoneResult::toResult() const {
  if (error) return *error;
  return count;
}

core::Result<std::string> Staging::stagingFolderFor(const std::string& id) {
  std::lock_guard<std::mutex> lock(transferMu);
  const auto found = transferDirs.find(id);
  if (found != transferDirs.end()) return found->second;
  cleanupSaves();
  const std::string root = seams_.saveBase();
  std::string folder = root;
  if (folder.empty() || folder.back() != platform::kSeparator) folder += platform::kSeparator;
  folder += folderName(seams_.localNow(), id);
  if (!liesInside(folder, root)) return invalidName(id);
  transferDirs.emplace(id, folder);
  return folder;
}

core::MaybeError Staging::saveChunk(const std::string& id, std::string_view name,
                                    std::string_view data, bool isDir) {
  core::Result<std::string> relative = transfer::safeName(name, platform::kSeparator);
  if (!relative) return relative.error();
  if (!isPlainElement(id)) return invalidName(id);

  core::Result<std::string> folder = stagingFolderFor(id);
  if (!folder) return folder.error();
  const std::string target = *folder + platform::kSeparator + *relative;
  // The element rules already keep the target inside; the check guards against a gap in them.
  if (!liesInside(target, *folder)) return invalidName(std::string(name));

  if (core::MaybeError error = platform::prepareStagingRoot(parentOf(*folder))) return error;
  if (isDir) return core::createFolders(target, kFolderPermissions);
  if (core::MaybeError error = core::createFolders(parentOf(target), kFolderPermissions)) {
    return error;
  }
  core::Result<std::string> bytes = core::decodeBase64(data);
  if (!bytes) return bytes.error();
  return platform::appendToFile(target, *bytes);
}

SaveDoneResult Staging::saveDone(const std::string& id) {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(transferMu);
    const auto found = transferDirs.find(id);
    if (found == transferDirs.end()) return {0, core::Error("keine Dateien empfangen")};
    folder = std::move(found->second);
    transferDirs.erase(found);
  }
  core::Result<std::vector<std::string>> names = platform::listFolder(folder);
  if (!names) return {0, names.error()};
  std::sort(names->begin(), names->end());  // byte order of the UTF-8 names
  std::vector<std::string> paths;
  paths.reserve(names->size());
  for (const std::string& entry : *names) paths.push_back(folder + platform::kSeparator + entry);
  const auto count = static_cast<std::int64_t>(paths.size());
  return {count, seams_.setFilesOnClipboard(paths)};
}

void Staging::cleanupSaves() {
  std::error_code ec;
  fs::directory_iterator entries(fsPath(seams_.saveBase()), ec);
  const auto now = fs::file_time_type::clock::now();
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    std::error_code entryError;
    const fs::file_time_type modified = fs::last_write_time(entries->path(), entryError);
    if (entryError || now - modified <= kMaximumAge) continue;
    fs::remove_all(entries->path(), entryError);
  }
}

std::string saveBase() { return platform::stagingRoot(); }

core::Result<std::string> safeName(std::string_view name) {
  return transfer::safeName(name, platform::kSeparator);
}

}  // namespace transfer
