// Windows: what staging_platform.h asks for: the staging root in the temporary folder, and the
// walk below it through no reparse point.

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>

#include "core/file.h"
#include "core/path.h"
#include "core/win32_win.h"
#include "transfer/names.h"
#include "transfer/staging_platform.h"

namespace transfer::platform {
namespace {

using core::win::fileError;
using core::win::lastFileError;
using core::win::OwnedFind;
using core::win::OwnedHandle;

// Opens a folder itself, never what a reparse point (a link or junction) leads to, and checks that
// it is a real folder; made first when `create`. The handle lets others read and write in the
// folder but neither delete nor rename it while it is held.
core::Result<OwnedHandle> openFolder(const std::string& path, bool create,
                                     std::string_view operation, std::string_view shown = {}) {
  // Errors name the folder itself unless the caller wants another path reported, as listFolder
  // does with its full target.
  if (shown.empty()) shown = path;
  core::Result<std::wstring> wide = core::win::toWidePath(path);
  if (!wide) return core::fileError(operation, shown, wide.error().message());
  // An existing entry is no failure here, whatever its kind; the attribute checks below decide
  // whether it is a usable folder.
  if (create && !CreateDirectoryW(wide->c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return lastFileError(operation, shown);
  }
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. Without
  // FILE_FLAG_OPEN_REPARSE_POINT it would follow a link, and the attributes read below would be
  // those of its target.
  OwnedHandle folder(CreateFileW(
      wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) return lastFileError(operation, shown);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder.get(), &info)) return lastFileError(operation, shown);
  // Tested before the folder bit, because a junction carries that bit as well and would pass as a
  // folder.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fileError(operation, shown, ERROR_ACCESS_DENIED);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return fileError(operation, shown, ERROR_DIRECTORY);
  }
  return folder;
}

// The root and each element below it, opened in turn and held.
// Failures name the element concerned, or `shown` where that is given.
core::Result<std::vector<OwnedHandle>> holdFolders(const std::string& root,
                                                   std::span<const std::string> elements,
                                                   bool create, std::string_view operation,
                                                   std::string_view shown = {}) {
  std::vector<OwnedHandle> held;
  std::string path = root;
  core::Result<OwnedHandle> top = openFolder(path, create, operation, shown);
  if (!top) return top.error();
  held.push_back(std::move(*top));
  for (const std::string& element : elements) {
    // The path grows by one element per turn: root C:\T with elements a and b opens C:\T, C:\T\a
    // and C:\T\a\b and returns three handles. With no elements only the root is opened. On a
    // failure the handles gathered so far close, but folders already made stay.
    path = pathBelow(path, std::span<const std::string>(&element, 1), '\\');
    core::Result<OwnedHandle> next = openFolder(path, create, operation, shown);
    if (!next) return next.error();
    held.push_back(std::move(*next));
  }
  return held;
}

// Calls `visit` for each entry of the folder but "." and "..".
template <class Visit>
bool forEachEntry(const std::wstring& path, Visit visit) {
  // FindExInfoBasic leaves out the short 8.3 names, which no visitor here reads.
  WIN32_FIND_DATAW data;
  OwnedFind find(FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &data,
                                  FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) return false;
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") visit(data);
  } while (FindNextFileW(find.get(), &data));
  // FindNextFileW returns zero both at the end and on an error; only the last error tells them
  // apart. On false, some entries may already have been visited.
  return GetLastError() == ERROR_NO_MORE_FILES;
}

// Gives all names or an error: when the enumeration breaks off, the names gathered so far are
// discarded.
core::Result<std::vector<std::string>> listHeldFolder(const std::string& path) {
  core::Result<std::wstring> wide = core::win::toWidePath(path);
  if (!wide) return core::fileError("open", path, wide.error().message());
  std::vector<std::string> names;
  if (!forEachEntry(*wide, [&](const WIN32_FIND_DATAW& data) {
        names.push_back(core::win::fromWideKeepingSurrogates(data.cFileName));
      })) {
    return lastFileError("open", path);
  }
  return names;
}

// Removes a link or junction itself, and a real folder after its content.
void removeTree(const std::wstring& path, DWORD attributes) {
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // DeleteFileW refuses a read-only file, so the attribute has to go first.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  // Going into a link or junction would delete the content of its target, so only folders without
  // a reparse point are emptied.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && folder) {
    forEachEntry(path, [&](const WIN32_FIND_DATAW& data) {
      removeTree(path + L"\\" + data.cFileName, data.dwFileAttributes);
    });
  }
  // A link to a folder carries the folder bit and needs RemoveDirectoryW, which takes away the
  // link alone. A real folder in which an entry could not be removed is not empty, so this call
  // fails and the folder stays.
  if (folder) {
    RemoveDirectoryW(path.c_str());
  } else {
    DeleteFileW(path.c_str());
  }
}

}  // namespace

// The header's extern declaration gives this constant external linkage; a namespace-scope const
// would otherwise be local to this file.
const char kSeparator = '\\';

std::string stagingRoot() {
  return core::joinPath({core::win::fromWide(core::win::temporaryFolder()), "VeskRemoteTechniker"},
                        '\\');
}

// The handle closes on return, so the result describes the root at this moment only; later calls
// check it again.
core::MaybeError prepareStagingRoot(const std::string& root) {
  core::Result<OwnedHandle> folder = openFolder(root, true, "mkdir");
  if (!folder) return folder.error();
  return std::nullopt;
}

// Nothing is held between calls: a held folder could not be removed or renamed by the
// technician meanwhile.
struct RootAccess::State {
  std::string root;
};

RootAccess::RootAccess(std::string root) : state_(std::make_unique<State>()) {
  state_->root = std::move(root);
}

// Defaulted here rather than in the header, since unique_ptr can destroy State only where that
// type is complete.
RootAccess::~RootAccess() = default;

void RootAccess::drop() {}

core::MaybeError RootAccess::createFolders(std::span<const std::string> elements) {
  core::Result<std::vector<OwnedHandle>> held = holdFolders(state_->root, elements, true, "mkdir");
  if (!held) return held.error();
  return std::nullopt;
}

core::Result<bool> RootAccess::createNewFolder(const std::string& name) {
  // The root stays open meanwhile, so it cannot be swapped for a link under the new folder.
  core::Result<OwnedHandle> root = openFolder(state_->root, true, "mkdir");
  if (!root) return root.error();
  const std::string path = pathBelow(state_->root, std::span<const std::string>(&name, 1), '\\');
  core::Result<std::wstring> wide = core::win::toWidePath(path);
  if (!wide) return core::fileError("mkdir", path, wide.error().message());
  // CreateDirectoryW makes nothing where any entry of that name is, a reparse point included.
  if (CreateDirectoryW(wide->c_str(), nullptr)) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) return false;
  return fileError("mkdir", path, code);
}

core::Result<core::File> RootAccess::openAppending(std::span<const std::string> elements) {
  const std::string& root = state_->root;
  const std::string path = pathBelow(root, elements, '\\');
  // Must come before the size() - 1 below, which would wrap around for an empty span.
  if (elements.empty()) return fileError("open", path, ERROR_ACCESS_DENIED);
  // The folders on the way stay open while the file is opened, so that none of them can be
  // swapped for a link meanwhile.
  core::Result<std::vector<OwnedHandle>> held =
      holdFolders(root, elements.first(elements.size() - 1), false, "open");
  // Only the parents were opened: for t and a.txt that is the root and t. The file itself is
  // opened by its full path.
  if (!held) return held.error();
  return core::File::openAppending(path, 0644);
}

core::Result<std::vector<std::string>> listFolder(const std::string& root,
                                                  std::span<const std::string> elements) {
  const std::string path = pathBelow(root, elements, '\\');
  // Passing the full path makes a failure at any level, the root included, name the folder that
  // was asked for.
  core::Result<std::vector<OwnedHandle>> held = holdFolders(root, elements, false, "open", path);
  if (!held) return held.error();
  return listHeldFolder(path);
}

std::vector<RootEntry> listRootEntries(const std::string& root) {
  std::vector<RootEntry> entries;
  core::Result<OwnedHandle> folder = openFolder(root, false, "open");
  core::Result<std::wstring> wide = core::win::toWidePath(root);
  if (!folder || !wide) return entries;
  // The result is ignored, so an enumeration that breaks off still yields the entries seen before.
  forEachEntry(*wide, [&](const WIN32_FIND_DATAW& data) {
    ULARGE_INTEGER ticks;  // 100 ns since 1601-01-01
    ticks.LowPart = data.ftLastWriteTime.dwLowDateTime;
    ticks.HighPart = data.ftLastWriteTime.dwHighDateTime;
    // The Unix epoch in the same 100 ns ticks: 116444736010000000 minus this leaves 10000000
    // ticks, one second after 1970 began. For an earlier time the unsigned difference wraps, and
    // the cast turns it into the right negative count.
    constexpr unsigned long long kUnixEpoch = 116444736000000000ull;
    const auto sinceEpoch = std::chrono::duration<long long, std::ratio<1, 10'000'000>>(
        static_cast<long long>(ticks.QuadPart - kUnixEpoch));
    entries.push_back(
        {core::win::fromWideKeepingSurrogates(data.cFileName),
         std::chrono::system_clock::time_point(
             std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch))});
  });
  return entries;
}

void removeRootEntry(const std::string& root, const std::string& name) {
  core::Result<OwnedHandle> folder = openFolder(root, false, "open");
  if (!folder) return;
  core::Result<std::wstring> wideRoot = core::win::toWidePath(root);
  core::Result<std::wstring> wideName = core::win::toWide(name);
  if (!wideRoot || !wideName) return;
  const std::wstring path = *wideRoot + L"\\" + *wideName;
  // These are the attributes of a link itself, not of its target, which removeTree relies on to
  // tell links from real folders.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  removeTree(path, attributes);
}

}  // namespace transfer::platform
