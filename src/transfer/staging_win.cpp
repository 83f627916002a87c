#include <algorithm>
#include <memory>

#include "core/file.h"
#include "core/path.h"
#include "core/win32_win.h"
#include "transfer/staging_platform.h"

namespace transfer::platform {
namespace {

core::Error lastError(std::string_view operation, std::string_view path) {
  return core::fileError(operation, path, core::win::errorText(GetLastError()));
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

struct FindCloser {
  void operator()(HANDLE handle) const { FindClose(handle); }
};
using OwnedFind = std::unique_ptr<void, FindCloser>;

// UTF-16 as Windows keeps names: unpaired surrogates are kept as three-byte sequences of their
// own, so that the name reaches the clipboard as the file system gave it.
std::string namesUtf8(std::wstring_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t unit = name[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    }
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit < 0x800) {
      out += static_cast<char>(0xC0 | (unit >> 6));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else if (unit < 0x10000) {
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (unit >> 18));
      out += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

}  // namespace

const char kSeparator = '\\';

std::string stagingRoot() {
  return core::joinPath({core::win::fromWide(core::win::temporaryFolder()), "VeskRemoteTechniker"},
                        '\\');
}

// The user's temporary folder is the user's own; the root is made with the first folder.
core::MaybeError prepareStagingRoot(const std::string& /*root*/) { return std::nullopt; }

core::MaybeError appendToFile(const std::string& path, std::string_view data) {
  core::Result<std::wstring> wide = core::win::toWide(path);
  if (!wide) return core::fileError("open", path, wide.error().message());
  OwnedHandle file(CreateFileW(wide->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return lastError("open", path);
  }
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!WriteFile(file.get(), data.data(), chunk, &written, nullptr)) {
      return lastError("write", path);
    }
    data.remove_prefix(written);
  }
  return std::nullopt;
}

core::Result<std::vector<std::string>> listFolder(const std::string& path) {
  core::Result<std::wstring> wide = core::win::toWide(path);
  if (!wide) return core::fileError("open", path, wide.error().message());
  WIN32_FIND_DATAW data;
  OwnedFind find(FindFirstFileExW((*wide + L"\\*").c_str(), FindExInfoBasic, &data,
                                  FindExSearchNameMatch, nullptr, 0));
  if (find.get() == INVALID_HANDLE_VALUE) {
    find.release();
    return lastError("open", path);
  }
  std::vector<std::string> names;
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(namesUtf8(name));
  } while (FindNextFileW(find.get(), &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) return lastError("readdir", path);
  return names;
}

}  // namespace transfer::platform
