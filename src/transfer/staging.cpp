#include "transfer/staging.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>

#include "core/base64.h"
#include "transfer/names.h"
#include "transfer/staging_platform.h"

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

std::string folderName(const core::LocalTime& time, const std::string& id) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return stamp + id;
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

  // Every element is reached from the checked root without following a link, so that nothing
  // planted in the root or in a transfer's folder leads a write out of staging.
  const std::string root = parentOf(*folder);
  const std::vector<std::string> elements = elementsBelow(*folder, *relative);
  if (isDir) return platform::createFolders(root, elements);
  const std::span<const std::string> parents(elements.data(), elements.size() - 1);
  if (core::MaybeError error = platform::createFolders(root, parents)) return error;
  core::Result<std::string> bytes = core::decodeBase64(data);
  if (!bytes) return bytes.error();
  return platform::appendToFile(root, elements, *bytes);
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
void Staging::cleanupSaves() {
  const std::string root = seams_.saveBase();
  const auto now = std::chrono::system_clock::now();
  for (const platform::RootEntry& entry : platform::listRootEntries(root)) {
    if (now - entry.modified > kMaximumAge) platform::removeRootEntry(root, entry.name);
  }
}

std::string saveBase() { return platform::stagingRoot(); }

core::Result<std::string> safeName(std::string_view name) {
  return transfer::safeName(name, platform::kSeparator);
}

}  // namespace transfer
