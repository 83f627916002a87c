#pragma once
// What the platform file of the transfer staging supplies. Everything below the staging root is
// reached element by element from the checked root, never through a link: the root lies in a
// folder other users may write to, and a link planted there must not lead a write or a removal
// out of it.
// Platform files: staging_linux.cpp, staging_win.cpp; the portable part is staging.h.

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/file.h"

namespace transfer::platform {

// Between the elements of a path.
extern const char kSeparator;

// The user's temporary folder joined with the staging root's name.
std::string stagingRoot();

// Creates the staging root when it is missing and checks that it may hold received files: a
// real folder (no link), the user's own, and private (made so where it is not).
core::MaybeError prepareStagingRoot(const std::string& root);

// What one transfer holds of the staging root between its calls: on Linux the checked root, held
// open, so that a chunk reaches its file in one open without walking and checking the path again;
// on Windows nothing (a held folder could not be removed or renamed by the technician meanwhile).
// The root is checked (and repaired) at the first call that needs it and again after drop().
// Safe to use from several threads at once.
class RootAccess {
 public:
  explicit RootAccess(std::string root);
  ~RootAccess();
  RootAccess(const RootAccess&) = delete;
  RootAccess& operator=(const RootAccess&) = delete;

  // Creates the folders `elements` below the root, each inside the one before; an element that
  // exists must be a real folder. Errors read "mkdir path: ...".
  core::MaybeError createFolders(std::span<const std::string> elements);

  // Makes the folder `name` directly in the root where nothing of that name is yet (a file or a
  // link, dangling or not, counts as there): a transfer claims its folder's name by making it, so
  // no other transfer, thread or process can take the same name meanwhile. True when made, false
  // when the name is taken. Errors read "mkdir path: ...".
  core::Result<bool> createNewFolder(const std::string& name);

  // Opens the file `elements` below the root for appending (created with 0644 when missing, never
  // truncated), reaching it from the root through no link. The folders on the way must be real
  // folders. The file must be a regular file: what the open does not refuse itself (a pipe or a
  // socket), append() of the returned file refuses before it writes. Errors read
  // "open path: ...".
  core::Result<core::File> openAppending(std::span<const std::string> elements);

  // Drops what is held: a folder on the way was found gone or replaced, and the next call starts
  // from a freshly checked root.
  void drop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The names of the direct entries of the real folder `elements` below the root, hidden ones
// included, in no particular order. Names are UTF-8; where the file system holds UTF-16 that is
// not valid, its unpaired surrogates are written as three-byte sequences so they survive the way
// back. Errors read "open path: ..." with the folder's full path.
core::Result<std::vector<std::string>> listFolder(const std::string& root,
                                                  std::span<const std::string> elements);

// A direct entry of the staging root and the time of its last change.
struct RootEntry {
  std::string name;
  std::chrono::system_clock::time_point modified;
};

// The entries of the root, or nothing when the root is missing or fails the check of
// prepareStagingRoot (which is not repaired here). An entry whose time cannot be read is left
// out.
std::vector<RootEntry> listRootEntries(const std::string& root);

// Removes the root's entry `name` with everything below it. A link is removed itself, never what
// it leads to. Failures are ignored; what can be removed is.
void removeRootEntry(const std::string& root, const std::string& name);

}  // namespace transfer::platform
