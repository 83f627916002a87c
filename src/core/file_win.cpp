#include "core/file.h"
#include "core/path.h"
#include "core/win32_win.h"

namespace core {
namespace {

Error lastError(std::string_view operation, std::string_view path) {
  return fileError(operation, path, win::errorText(GetLastError()));
}

// Opens the path's last element itself, never what a reparse point (a link) leads to, and keeps
// it only when it is a file on disk: no folder, link, pipe or device. With `truncate` it is
// emptied once that is known.
Result<HANDLE> openRegular(const std::string& path, DWORD access, DWORD disposition,
                           bool truncate) {
  Result<std::wstring> wide = win::toWidePath(path);
  if (!wide) return fileError("open", path, wide.error().message());
  HANDLE handle =
      CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastError("open", path);
  BY_HANDLE_FILE_INFORMATION info;
  DWORD code = ERROR_SUCCESS;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    code = ERROR_ACCESS_DENIED;
  } else if (!GetFileInformationByHandle(handle, &info)) {
    code = GetLastError();
  } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) !=
             0) {
    code = ERROR_ACCESS_DENIED;
  } else if (truncate && !SetEndOfFile(handle)) {
    code = GetLastError();
  }
  if (code != ERROR_SUCCESS) {
    CloseHandle(handle);
    return fileError("open", path, win::errorText(code));
  }
  return handle;
}

// Opens like the C library's open(): create when missing, truncate to empty.
Result<HANDLE> openTruncated(const std::string& path, DWORD access) {
  return openRegular(path, access, OPEN_ALWAYS, true);
}

}  // namespace

Result<File> File::createTruncated(const std::string& path, unsigned /*permissions*/) {
  Result<HANDLE> handle = openTruncated(path, GENERIC_READ | GENERIC_WRITE);
  if (!handle) return handle.error();
  return File(reinterpret_cast<std::intptr_t>(*handle), true, path);
}

File File::standardError() {
  return File(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_ERROR_HANDLE)), false, "stderr");
}

void File::close() {
  if (owned_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  owned_ = false;
}

MaybeError File::write(std::string_view data) {
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return fileError("write", path_, win::errorText(ERROR_INVALID_HANDLE));
  }
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!WriteFile(handle, data.data(), chunk, &written, nullptr)) return lastError("write", path_);
    data.remove_prefix(written);
  }
  return std::nullopt;
}

Result<std::string> readWholeFile(const std::string& path, size_t maxBytes) {
  Result<HANDLE> opened = openRegular(path, GENERIC_READ, OPEN_EXISTING, false);
  if (!opened) return opened.error();
  HANDLE handle = *opened;
  File owner(reinterpret_cast<std::intptr_t>(handle), true, path);
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) return lastError("read", path);
    if (n == 0) break;
    if (n > maxBytes - content.size()) {
      return fileError("read", path, win::errorText(ERROR_FILE_TOO_LARGE));
    }
    content.append(buffer, n);
  }
  return content;
}

MaybeError writeWholeFile(const std::string& path, std::string_view data,
                          unsigned /*permissions*/) {
  Result<HANDLE> handle = openTruncated(path, GENERIC_WRITE);
  if (!handle) return handle.error();
  File file(reinterpret_cast<std::intptr_t>(*handle), true, path);
  return file.write(data);
}

MaybeError createFolders(const std::string& path, unsigned /*permissions*/) {
  // Each missing element below the drive or the share, from the top down; the server and share
  // of a UNC path are no folders that could be made.
  for (const std::string& prefix : windowsFoldersToCreate(path)) {
    Result<std::wstring> wide = win::toWidePath(prefix);
    if (!wide) return fileError("mkdir", prefix, wide.error().message());
    if (!CreateDirectoryW(wide->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return lastError("mkdir", prefix);
    }
  }
  Result<std::wstring> wide = win::toWidePath(path);
  if (!wide) return fileError("mkdir", path, wide.error().message());
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastError("mkdir", path);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return fileError("mkdir", path, win::errorText(ERROR_ALREADY_EXISTS));
  }
  return std::nullopt;
}

}  // namespace core
