// Windows: the browser's downloads and password prompts, each decided at once by the view's
// PageRequests (../page_requests.h). A download the server's page may start goes to the user's
// Downloads folder under a name no file has yet, without the runtime's dialog; any other is
// cancelled. A challenge of the server keeps the runtime's login dialog; any other is cancelled,
// so the page gets the 401. Declared in webview2_requests_com_win.h; set up by attachBrowser in
// browser_creation_win.cpp.

#include <windows.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "browserview/page_requests.h"
#include "browserview/webview2/shell32_win.h"
#include "browserview/webview2/webview2_com_helpers_win.h"
#include "browserview/webview2/webview2_requests_com_win.h"
#include "core/log.h"
#include "core/quote.h"
#include "core/win32_win.h"

namespace browserview::webview2 {
namespace {

// FOLDERID_Downloads, as the known-folder documentation gives it.
constexpr GUID kDownloadsFolderId = {
    0x374de290, 0x123f, 0x4565, {0x91, 0x64, 0x39, 0xc4, 0x92, 0x5e, 0x46, 0x7b}};

// The user's Downloads folder, as the shell names it for this user; nullopt when it has none.
std::optional<std::wstring> downloadsFolder() {
  const auto knownFolderPath = win::shell32().knownFolderPath;
  if (knownFolderPath == nullptr) return std::nullopt;
  PWSTR path = nullptr;
  const HRESULT found = knownFolderPath(kDownloadsFolderId, 0, nullptr, &path);
  std::optional<std::wstring> folder;
  if (SUCCEEDED(found) && path != nullptr && path[0] != L'\0') folder = std::wstring(path);
  CoTaskMemFree(path);
  return folder;
}

// The paths handed to downloads of this process: the runtime writes a file under its final
// name only when it is complete, so a second download started before would find the name free.
// Compared as the file system compares names, without regard to case.
struct NameOrder {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  }
};
std::mutex handedOutMutex;
std::set<std::wstring, NameOrder> handedOut;

bool nameTaken(const std::wstring& path) {
  if (handedOut.count(path) != 0) return true;
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // Anything but "not there" (no access, a sharing error) is no proof that the name is free.
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// The full path a download suggested as `suggestedPath` goes to: the Downloads folder and the
// first free name; nullopt when there is none.
std::optional<std::wstring> freeDownloadPath(const std::string& suggestedPath) {
  const std::optional<std::wstring> folder = downloadsFolder();
  if (!folder) {
    core::writeLog("Download nicht möglich: kein Download-Ordner");
    return std::nullopt;
  }
  const std::wstring prefix = *folder + L"\\";
  std::lock_guard<std::mutex> lock(handedOutMutex);
  std::optional<std::wstring> chosen;
  const std::optional<std::string> name =
      firstFreeName(downloadFileName(suggestedPath), [&](const std::string& candidate) {
        const core::Result<std::wstring> wide = core::win::toWide(candidate);
        return !wide || nameTaken(prefix + *wide);
      });
  if (!name) {
    core::logf("Download nicht möglich: kein freier Name für %v im Download-Ordner",
               core::escapeControls(downloadFileName(suggestedPath)));
    return std::nullopt;
  }
  const core::Result<std::wstring> wide = core::win::toWide(*name);
  if (!wide) return std::nullopt;
  chosen = prefix + *wide;
  handedOut.insert(*chosen);
  return chosen;
}

std::string operationAddress(ICoreWebView2DownloadStartingEventArgs* args) {
  ComRef<ICoreWebView2DownloadOperation> operation;
  if (FAILED(args->lpVtbl->get_DownloadOperation(args, operation.out())) || !operation)
    return std::string();
  LPWSTR uri = nullptr;
  return SUCCEEDED(operation.get()->lpVtbl->get_Uri(operation.get(), &uri)) ? takeText(uri)
                                                                            : std::string();
}

}  // namespace

HRESULT watchDownloads(ICoreWebView2* webView, DownloadDecision allowed) {
  ComRef<ICoreWebView2_4> webView4;
  if (FAILED(webView->lpVtbl->QueryInterface(webView, kIidWebView2_4,
                                             reinterpret_cast<void**>(webView4.out()))) ||
      !webView4) {
    return S_FALSE;
  }
  ICoreWebView2DownloadStartingEventHandler* handler = DownloadStartingHandler::make(
      kIidDownloadStartingEventHandler,
      [allowed = std::move(allowed)](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
        if (args == nullptr) return S_OK;
        const std::string address = operationAddress(args);
        std::optional<std::wstring> path;
        if (!allowed(address)) {
          core::logf("Download verweigert: %v", core::escapeControls(address));
        } else {
          LPWSTR suggested = nullptr;
          path = freeDownloadPath(SUCCEEDED(args->lpVtbl->get_ResultFilePath(args, &suggested))
                                      ? takeText(suggested)
                                      : std::string());
        }
        if (!path || FAILED(args->lpVtbl->put_ResultFilePath(args, path->c_str()))) {
          args->lpVtbl->put_Cancel(args, TRUE);
          return S_OK;
        }
        args->lpVtbl->put_Handled(args, TRUE);
        core::logf("Download gespeichert: %v", core::escapeControls(core::win::fromWide(*path)));
        return S_OK;
      });
  EventRegistrationToken token{};
  const HRESULT result =
      webView4.get()->lpVtbl->add_DownloadStarting(webView4.get(), handler, &token);
  DownloadStartingHandler::drop(handler);
  return result;
}

HRESULT watchAuthentication(ICoreWebView2* webView, AuthenticationDecision allowed) {
  ComRef<ICoreWebView2_10> webView10;
  if (FAILED(webView->lpVtbl->QueryInterface(webView, kIidWebView2_10,
                                             reinterpret_cast<void**>(webView10.out()))) ||
      !webView10) {
    return S_FALSE;
  }
  ICoreWebView2BasicAuthenticationRequestedEventHandler* handler = AuthenticationHandler::make(
      kIidBasicAuthenticationRequestedEventHandler,
      [allowed = std::move(allowed)](ICoreWebView2*,
                                     ICoreWebView2BasicAuthenticationRequestedEventArgs* args) {
        if (args == nullptr) return S_OK;
        LPWSTR uri = nullptr;
        const std::string address =
            SUCCEEDED(args->lpVtbl->get_Uri(args, &uri)) ? takeText(uri) : std::string();
        if (!allowed(address)) {
          args->lpVtbl->put_Cancel(args, TRUE);
          core::logf("Anmeldung abgelehnt: %v", core::escapeControls(address));
        }
        return S_OK;
      });
  EventRegistrationToken token{};
  const HRESULT result =
      webView10.get()->lpVtbl->add_BasicAuthenticationRequested(webView10.get(), handler, &token);
  AuthenticationHandler::drop(handler);
  return result;
}

}  // namespace browserview::webview2
