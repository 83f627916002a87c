// Windows: the file functions of core/file.h over Win32 calls; no reparse point is followed.

#include <algorithm>
#include <vector>

#include "core/file.h"
#include "core/path.h"
#include "core/win32_win.h"

namespace core {
namespace {

using win::lastFileError;
using win::OwnedHandle;

// Opens the path's last element itself, never what a reparse point (a link) leads to, and keeps
// it only when it is a file on disk: no folder, link, pipe or device. With `truncate` it is
// emptied once that is known.
Result<OwnedHandle> openRegular(const std::string& path, DWORD access, DWORD disposition,
                                bool truncate) {
  Result<std::wstring> wide = win::toWidePath(path);
  if (!wide) return fileError("open", path, wide.error().message());
  // A file that is only read may be renamed or deleted by others meanwhile, as the running
  // program's file is during an update.
  const DWORD share =
      FILE_SHARE_READ | FILE_SHARE_WRITE | (access == GENERIC_READ ? FILE_SHARE_DELETE : 0);
  OwnedHandle handle(CreateFileW(wide->c_str(), access, share, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return lastFileError("open", path);
  BY_HANDLE_FILE_INFORMATION info;
  DWORD code = ERROR_SUCCESS;
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
    code = ERROR_ACCESS_DENIED;
  } else if (!GetFileInformationByHandle(handle.get(), &info)) {
    code = GetLastError();
  } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) !=
             0) {
    code = ERROR_ACCESS_DENIED;
  } else if (truncate && !SetEndOfFile(handle.get())) {
    code = GetLastError();
  }
  if (code != ERROR_SUCCESS) return win::fileError("open", path, code);
  return handle;
}

// Opens like the C library's open(): create when missing, truncate to empty.
Result<OwnedHandle> openTruncated(const std::string& path, DWORD access) {
  return openRegular(path, access, OPEN_ALWAYS, true);
}

std::intptr_t handover(OwnedHandle& handle) {
  return reinterpret_cast<std::intptr_t>(handle.release());
}

}  // namespace

Result<File> File::createTruncated(const std::string& path, unsigned /*permissions*/) {
  Result<OwnedHandle> handle = openTruncated(path, GENERIC_READ | GENERIC_WRITE);
  if (!handle) return handle.error();
  return File(handover(*handle), true, path);
}

Result<File> File::openAppending(const std::string& path, unsigned /*permissions*/) {
  // Appending access alone: every write lands at the file's end, as with O_APPEND.
  Result<OwnedHandle> handle =
      openRegular(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, OPEN_ALWAYS, false);
  if (!handle) return handle.error();
  return File(handover(*handle), true, path);
}

File File::standardError() {
  return File(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_ERROR_HANDLE)), false, "stderr");
}

void File::close() {
  if (!owned_) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  owned_ = false;
}

MaybeError File::write(std::string_view data) {
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return win::fileError("write", path_, ERROR_INVALID_HANDLE);
  }
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!WriteFile(handle, data.data(), chunk, &written, nullptr)) {
      return lastFileError("write", path_);
    }
    data.remove_prefix(written);
  }
  return std::nullopt;
}

// The handles here come from openAppending, opened for appending alone and checked there.
MaybeError File::append(std::string_view data) { return write(data); }

MaybeError readFileChunks(const std::string& path,
                          const std::function<bool(std::string_view)>& chunk) {
  Result<OwnedHandle> handle = openRegular(path, GENERIC_READ, OPEN_EXISTING, false);
  if (!handle) return handle.error();
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(handle->get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      return lastFileError("read", path);
    }
    if (n == 0 || !chunk(std::string_view(buffer.data(), n))) break;
  }
  return std::nullopt;
}

MaybeError writeWholeFile(const std::string& path, std::string_view data,
                          unsigned /*permissions*/) {
  Result<OwnedHandle> handle = openTruncated(path, GENERIC_WRITE);
  if (!handle) return handle.error();
  File file(handover(*handle), true, path);
  return file.write(data);
}

MaybeError createFolders(const std::string& path, unsigned /*permissions*/) {
  // Each missing element below the drive or the share, from the top down; the server and share
  // of a UNC path are no folders that could be made.
  for (const std::string& prefix : windowsFoldersToCreate(path)) {
    Result<std::wstring> wide = win::toWidePath(prefix);
    if (!wide) return fileError("mkdir", prefix, wide.error().message());
    if (!CreateDirectoryW(wide->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return lastFileError("mkdir", prefix);
    }
  }
  Result<std::wstring> wide = win::toWidePath(path);
  if (!wide) return fileError("mkdir", path, wide.error().message());
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastFileError("mkdir", path);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return win::fileError("mkdir", path, ERROR_ALREADY_EXISTS);
  }
  return std::nullopt;
}

Error fileTooLargeError(std::string_view operation, std::string_view path) {
  return win::fileError(operation, path, ERROR_FILE_TOO_LARGE);
}

Result<std::string> programPath() {
  // Long paths: grow the buffer until the whole name fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return Error(win::errorText(GetLastError()));
    if (length < buffer.size()) return win::fromWide(std::wstring_view(buffer.data(), length));
    if (buffer.size() >= 65536) return Error(win::errorText(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace core
