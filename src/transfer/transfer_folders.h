#pragma once
// The folders one transfer has made below its staging root, walked through staging_platform.h.

#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "transfer/staging_platform.h"

namespace transfer {

// The folders of one transfer below the staging root. Each folder is remembered once it has been
// made and checked, so that a later chunk of a file costs one open, its write and its close,
// without walking the path and making its folders again. When an open finds a folder on the way
// gone or replaced (by a link, say), the chunk fails with the file system's error and everything
// remembered is dropped: the next call makes what is missing again. Safe to use from several
// threads at once.
class TransferFolders {
 public:
  explicit TransferFolders(std::string root) : access_(std::move(root)) {}

  // Creates the folders `elements` below the root, each inside the one before, whether
  // remembered or not. Errors read "mkdir path: ...".
  core::MaybeError createFolders(std::span<const std::string> elements);

  // Makes the folder `name` directly in the root only where nothing of that name is yet, and
  // remembers it: true when made, false when the name is taken. Errors read "mkdir path: ...".
  core::Result<bool> createNewFolder(const std::string& name);

  // Creates the folders above the file `elements` unless they are remembered.
  core::MaybeError createParentFolders(std::span<const std::string> elements);

  // Appends `data` to the file `elements` (created when missing). Errors read "open path: ..." or
  // "write path: ...".
  core::MaybeError appendToFile(std::span<const std::string> elements, std::string_view data);

  // Lets go of what is held of the root (an idle transfer); the folders made stay remembered, and
  // the next call checks the root afresh.
  void release() { access_.drop(); }

 private:
  void forget();

  platform::RootAccess access_;
  std::mutex knownMu_;           // guards known_
  std::set<std::string> known_;  // folders made and checked, elements joined by '/'
};

}  // namespace transfer
