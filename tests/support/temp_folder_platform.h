#pragma once
// What temp_folder.cpp needs of the system: supplied by temp_folder_linux.cpp and
// temp_folder_win.cpp.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport::platform {

// A new folder below `parent` whose name begins with `prefix`, open to this user only; empty
// when it could not be made.
std::filesystem::path makePrivateFolder(const std::filesystem::path& parent,
                                        const std::string& prefix);

enum class EntryKind { missing, folder, other };
// A folder only when it is one itself: a link, junction or other reparse point to a folder is
// `other`.
EntryKind entryKind(const std::filesystem::path& path);

// The entries of a folder (not "." and ".."); nullopt when it cannot be listed.
std::optional<std::vector<std::filesystem::path>> listFolder(const std::filesystem::path& folder);

// Makes a folder of the test's own listable and writable again, in case a test closed it.
void openForRemoval(const std::filesystem::path& folder);

// Removes an empty folder, or an entry that is no folder (a link itself, not its target).
bool removeEntry(const std::filesystem::path& path, EntryKind kind);

}  // namespace testsupport::platform
