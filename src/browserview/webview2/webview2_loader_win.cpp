#include "browserview/webview2/webview2_loader_win.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browserview/runtime_folder.h"
#include "browserview/webview2/webview2_com_helpers_win.h"
#include "core/log.h"
#include "core/win32_win.h"

namespace browserview::webview2 {
namespace {

struct FreeLibraryCall {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};

// One text value of an open key; nullopt when it is missing or no text. Bounded: a registration
// is a short folder name or version.
std::optional<std::string> registryText(HKEY key, const wchar_t* value) {
  std::optional<std::string> text;
  DWORD size = 0;
  if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS &&
      size >= sizeof(wchar_t) && size <= 64 * 1024) {
    std::wstring buffer(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, buffer.data(), &size) ==
        ERROR_SUCCESS) {
      buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
      text = core::win::fromWide(buffer);
    }
  }
  return text;
}

// What a channel's installer registered: machine-wide installs (the 32-bit registry view,
// where the installer writes, then the 64-bit one), then the user's own. A registration
// without "location" is looked for in the channel's standard folder.
std::vector<RuntimeRegistration> runtimeRegistrations(const Channel& channel) {
  const struct {
    HKEY root;
    REGSAM view;
  } places[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
                {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
                {HKEY_CURRENT_USER, 0}};
  std::vector<RuntimeRegistration> registrations;
  for (const auto& place : places) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(place.root, channel.clientKey, 0, KEY_QUERY_VALUE | place.view, &key) !=
        ERROR_SUCCESS) {
      continue;
    }
    std::optional<std::string> location = registryText(key, L"location");
    std::optional<std::string> version = registryText(key, L"pv");
    RegCloseKey(key);
    if (version) {
      registrations.push_back({location.value_or(""), *version, place.root == HKEY_CURRENT_USER});
    }
  }
  return registrations;
}

// An absolute folder from the environment, or empty.
std::string environmentFolder(const wchar_t* name) {
  const std::wstring folder = core::win::environmentVariable(name);
  const bool drive = folder.size() >= 3 && folder[1] == L':' && folder[2] == L'\\';
  const bool unc = folder.size() >= 3 && folder[0] == L'\\' && folder[1] == L'\\';
  return drive || unc ? core::win::fromWide(folder) : std::string();
}

bool fileExists(const std::string& path) {
  const core::Result<std::wstring> wide = core::win::toWide(path);
  if (!wide) return false;
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::mutex runtimeMutex;
CreateEnvironmentEntry loadedRuntime = nullptr;
std::string loadedDll;

}  // namespace

CreateEnvironmentEntry loadRuntime(RuntimeSearch search) {
  std::lock_guard<std::mutex> lock(runtimeMutex);
  if (loadedRuntime != nullptr && search == RuntimeSearch::keepLoaded) return loadedRuntime;
  const InstallRoots roots = {environmentFolder(L"ProgramFiles(x86)"),
                              environmentFolder(L"LOCALAPPDATA")};
  const ChannelOrder order = channelOrderFrom(
      core::win::fromWide(core::win::environmentVariable(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE")));
  const std::optional<FoundRuntime> found =
      findRuntimeDll(runtimeRegistrations, roots, fileExists, order);
  // The same runtime as before, or none to be had any more: the one loaded stays.
  if (loadedRuntime != nullptr && (!found || found->dll == loadedDll)) return loadedRuntime;
  if (!found) {
    core::logf("Result: %08x", code(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
    return nullptr;
  }
  const core::Result<std::wstring> dllPath = core::win::toWide(found->dll);
  if (!dllPath) {
    core::logf("Error calling Webview2Loader: %v", dllPath.error());
    return loadedRuntime;
  }
  // The runtime loads further DLLs of its own folder while it runs; the process searches only
  // the system folder and the folders added here (never the program's own folder).
  const std::wstring folder = dllPath->substr(0, dllPath->find_last_of(L'\\'));
  const DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(folder.c_str());
  core::win::Owned<FreeLibraryCall, HMODULE> runtime(
      LoadLibraryExW(dllPath->c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                         LOAD_LIBRARY_SEARCH_USER_DIRS));
  if (!runtime.valid()) {
    const DWORD error = GetLastError();
    if (cookie != nullptr) RemoveDllDirectory(cookie);
    core::logf("Error calling Webview2Loader: %v", core::win::errorText(error));
    return loadedRuntime;
  }
  const auto entry = reinterpret_cast<CreateEnvironmentEntry>(
      reinterpret_cast<void*>(GetProcAddress(runtime.get(), kCreateEnvironmentEntryName)));
  if (entry == nullptr) {
    const DWORD error = GetLastError();
    runtime.reset();
    if (cookie != nullptr) RemoveDllDirectory(cookie);
    core::logf("Error calling Webview2Loader: %v", core::win::errorText(error));
    return loadedRuntime;
  }
  core::logf("Browser-Laufzeit %s, Version %s (%s)", found->dll, found->version, found->channel);
  // Kept loaded for the rest of the process: every later view uses the same runtime, and objects
  // of an earlier one may still be released after a newer one took its place.
  (void)runtime.release();
  loadedRuntime = entry;
  loadedDll = found->dll;
  return loadedRuntime;
}

}  // namespace browserview::webview2
