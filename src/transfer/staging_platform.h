#pragma once
// What the platform file of the transfer staging supplies.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace transfer::platform {

// Between the elements of a path.
extern const char kSeparator;

// The user's temporary folder joined with the staging root's name.
std::string stagingRoot();

// Makes sure the staging root may hold received files before the first folder is made in it.
core::MaybeError prepareStagingRoot(const std::string& root);

// Opens the file for appending (created with 0644 when missing, never truncated), writes all of
// `data` and closes it. Errors read "open path: ..." or "write path: ...".
core::MaybeError appendToFile(const std::string& path, std::string_view data);

// The names of the folder's direct entries, hidden ones included, in no particular order. Names
// are UTF-8; where the file system holds UTF-16 that is not valid, its unpaired surrogates are
// written as three-byte sequences so they survive the way back.
core::Result<std::vector<std::string>> listFolder(const std::string& path);

}  // namespace transfer::platform
