#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// A folder of the test's own in the system's temporary folder: made new (never one that was
// there already), open to this user only, and removed with everything in it when dropped. The
// removal takes links as they are: it removes a link, never what the link leads to. What cannot
// be removed fails the running test, so nothing stays behind unnoticed.
class TempFolder {
 public:
  // The folder's name begins with "vesk-" and `prefix`, then a unique part.
  explicit TempFolder(std::string_view prefix = "test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path as UTF-8, the form the program's own functions take.
  std::string utf8() const;
  // A path below the folder, as UTF-8.
  std::string utf8(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
};

// UTF-8 text of a path and back, the same on every system.
std::string utf8Of(const std::filesystem::path& path);
std::filesystem::path pathOf(std::string_view utf8);

// The bytes of the file at `path` as they stand; empty when it cannot be read.
std::string fileContent(const std::filesystem::path& path);

// Removes `path` and, when it is a folder and no link, everything below it; a link is removed
// itself. Returns the first entry that could not be removed, empty when all went.
std::filesystem::path removeTree(const std::filesystem::path& path);

}  // namespace testsupport
