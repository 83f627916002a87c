/*
 * Opens the file or folder, takes the age off the current system time and sets the result as the
 * last write time; failing to open or to set throws.
 */
#include <windows.h>

#include <stdexcept>

#include "file_age.h"

namespace testing_support {

void setAge(const std::filesystem::path& path, std::chrono::seconds age) {
  // Folders open only with backup semantics.
  HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER when;
  when.LowPart = now.dwLowDateTime;
  when.HighPart = now.dwHighDateTime;
  // Done on one 64-bit number, so that a borrow passes between the halves; an hour takes off
  // 36,000,000,000.
  when.QuadPart -= static_cast<ULONGLONG>(age.count()) * 10'000'000ull;  // 100 ns units
  FILETIME modified{when.LowPart, when.HighPart};
  const BOOL set = SetFileTime(handle, nullptr, nullptr, &modified);
  // Closed before the result is checked, so that the throw leaves no handle open.
  CloseHandle(handle);
  if (!set) throw std::runtime_error("cannot set the time of " + path.string());
}

}  // namespace testing_support
