/*
 * Judges a folder by its access list: each plain allow entry's SID is compared with five accepted
 * ones, and any other SID fails the check and is named in the detail. A folder that is missing is
 * made for the reading and removed afterwards.
 */
#include "data_folder_check_win.h"

#include <windows.h>
// GetNamedSecurityInfoW
#include <aclapi.h>
// ConvertSidToStringSidW
#include <sddl.h>

#include <vector>

#include "core/win32_win.h"

namespace wincheck {
namespace {

// Starts with the largest size a SID can have and shrinks to the size used; empty on failure.
std::vector<BYTE> wellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

std::vector<BYTE> userSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // This call has no buffer and is meant to fail: it only delivers the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  std::vector<BYTE> sid;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const PSID own = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    // The SID lies inside `buffer`, so its bytes are copied out before that goes.
    sid.assign(static_cast<BYTE*>(own), static_cast<BYTE*>(own) + GetLengthSid(own));
  }
  CloseHandle(token);
  return sid;
}

std::string sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string converted = core::win::fromWide(text);
  LocalFree(text);
  return converted;
}

}  // namespace

DataFolderResult checkDataFolder(const std::wstring& folder) {
  // False for a folder that was already there, which keeps it from being removed below.
  const bool made = CreateDirectoryW(folder.c_str(), nullptr) != 0;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read =
      GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor);
  DataFolderResult result;
  if (read != ERROR_SUCCESS) {
    result.detail = "Rechte nicht lesbar (" + std::to_string(read) + ")";
  } else if (dacl == nullptr) {
    result.detail = "keine Zugriffsliste: jeder hat Zugriff";
  } else {
    std::vector<std::vector<BYTE>> allowed = {
        userSid(), wellKnownSid(WinLocalSystemSid), wellKnownSid(WinBuiltinAdministratorsSid),
        wellKnownSid(WinCreatorOwnerSid), wellKnownSid(WinCreatorOwnerRightsSid)};
    std::string others;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!GetAce(dacl, i, &ace)) continue;
      const auto* header = static_cast<ACE_HEADER*>(ace);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
      bool known = false;
      for (std::vector<BYTE>& each : allowed) {
        // A SID that could not be obtained matches nothing, so its entries are reported as
        // foreign.
        known = known || (!each.empty() && EqualSid(sid, each.data()));
      }
      // The access mask plays no part: a read-only entry for Everyone already gives "auch für
      // S-1-1-0".
      if (!known) others += (others.empty() ? "" : ", ") + sidText(sid);
    }
    result.passed = others.empty();
    result.detail =
        others.empty() ? "nur Benutzer, SYSTEM und Administratoren" : "auch für " + others;
  }
  // `dacl` and its entries point into this block, so it is freed only after the loop.
  if (descriptor != nullptr) LocalFree(descriptor);
  if (made) RemoveDirectoryW(folder.c_str());
  result.detail = core::win::fromWide(folder) + ": " + result.detail;
  return result;
}

}  // namespace wincheck
