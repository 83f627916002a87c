/*
 * Makes a test's private folder and takes it down again, and converts paths to UTF-8 and back. The
 * system-specific steps come from the platform functions. removeTree goes depth first and hands
 * the first path that failed up through the recursion, where the destructor turns it into a test
 * failure.
 */
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "temp_folder_platform.h"

namespace testsupport {

namespace fs = std::filesystem;

std::string utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path pathOf(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string fileContent(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

fs::path removeTree(const fs::path& path) {
  const platform::EntryKind kind = platform::entryKind(path);
  // An entry that is already gone counts as removed.
  if (kind == platform::EntryKind::missing) return {};
  if (kind == platform::EntryKind::folder) {
    // Has to come before the listing: a folder closed to its owner can be neither listed nor
    // emptied.
    platform::openForRemoval(path);
    // The names first, then the removal: the folder is not changed while it is listed.
    const std::optional<std::vector<fs::path>> entries = platform::listFolder(path);
    if (!entries) return path;
    for (const fs::path& entry : *entries) {
      fs::path failed = removeTree(entry);
      if (!failed.empty()) return failed;
    }
  }
  // A folder can go only now, since removing it requires that it is empty.
  return platform::removeEntry(path, kind) ? fs::path() : path;
}

TempFolder::TempFolder(std::string_view prefix) {
  std::error_code error;
  const fs::path parent = fs::temp_directory_path(error);
  if (!error) path_ = platform::makePrivateFolder(parent, "vesk-" + std::string(prefix) + "-");
  // Empty in both cases: no temporary folder is known, or none could be made in it.
  if (path_.empty()) {
    // Nothing a test does makes sense without its folder.
    std::fprintf(stderr, "no temporary folder could be made in %s\n", utf8Of(parent).c_str());
    std::abort();
  }
}

TempFolder::~TempFolder() {
  const fs::path failed = removeTree(path_);
  if (!failed.empty()) ADD_FAILURE() << "left behind in the temporary folder: " << utf8Of(failed);
}

std::string TempFolder::utf8() const { return utf8Of(path_); }

std::string TempFolder::utf8(const fs::path& relative) const { return utf8Of(path_ / relative); }

}  // namespace testsupport
