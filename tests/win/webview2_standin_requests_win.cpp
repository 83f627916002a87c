/*
 * Raises a download or a login challenge on a host's handler and then acts out the result. Each
 * raise function builds its arguments on the stack, invokes the handler synchronously, and reads
 * back the fields the handler set through the function table. For a download those fields decide
 * whether a file is really written and where; for a login only the cancel flag counts. Since the
 * outcome is read as soon as Invoke returns, a handler has to decide before it returns, and the
 * argument objects are gone once the raise function ends.
 */
#include "webview2_standin_requests_win.h"

#include <shlobj.h>

#include "standin_com_win.h"

namespace wv = browserview::webview2;

namespace standin {
namespace {

// The one interface id that the query methods here accept; for any other they null the out pointer
// and return E_NOINTERFACE.
constexpr GUID kUnknown = {
    0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The download's operation: only its address is asked for.
struct Operation : wv::ICoreWebView2DownloadOperation {
  std::wstring uri;
  ULONG references = 1;

  static Operation* self(wv::ICoreWebView2DownloadOperation* p) {
    return static_cast<Operation*>(p);
  }
  static HRESULT STDMETHODCALLTYPE query(wv::ICoreWebView2DownloadOperation* p, REFIID iid,
                                         void** out) {
    if (!IsEqualGUID(iid, kUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ++self(p)->references;
    *out = p;
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE addRef(wv::ICoreWebView2DownloadOperation* p) {
    return ++self(p)->references;
  }
  // Owned by the arguments, which outlive every reference the handler may keep during Invoke.
  static ULONG STDMETHODCALLTYPE release(wv::ICoreWebView2DownloadOperation* p) {
    // Reaching zero deletes nothing, because the operation is a member of DownloadArgs and goes
    // with it.
    return --self(p)->references;
  }
  static HRESULT STDMETHODCALLTYPE uriOf(wv::ICoreWebView2DownloadOperation* p, LPWSTR* out) {
    return copyText(self(p)->uri, out);
  }
  Operation() {
    static const wv::ICoreWebView2DownloadOperationVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2DownloadOperationVtbl>();
      v.QueryInterface = &query;
      v.AddRef = &addRef;
      v.Release = &release;
      v.get_Uri = &uriOf;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

struct DownloadArgs : wv::ICoreWebView2DownloadStartingEventArgs {
  Operation operation;
  // Holds the suggested path before the handler runs and the final one afterwards; putPath
  // replaces it only with a path it accepts.
  std::wstring resultPath;
  BOOL cancel = FALSE;
  BOOL handled = FALSE;

  static DownloadArgs* self(wv::ICoreWebView2DownloadStartingEventArgs* p) {
    return static_cast<DownloadArgs*>(p);
  }
  static HRESULT STDMETHODCALLTYPE query(wv::ICoreWebView2DownloadStartingEventArgs* p, REFIID iid,
                                         void** out) {
    if (!IsEqualGUID(iid, kUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = p;
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE one(wv::ICoreWebView2DownloadStartingEventArgs*) { return 1; }
  static HRESULT STDMETHODCALLTYPE operationOf(wv::ICoreWebView2DownloadStartingEventArgs* p,
                                               wv::ICoreWebView2DownloadOperation** out) {
    // The reference is added before the pointer is handed out, so the handler's own Release
    // balances it and the count returns to 1.
    Operation::addRef(&self(p)->operation);
    *out = &self(p)->operation;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE putCancel(wv::ICoreWebView2DownloadStartingEventArgs* p,
                                             BOOL cancel) {
    self(p)->cancel = cancel;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE pathOf(wv::ICoreWebView2DownloadStartingEventArgs* p,
                                          LPWSTR* out) {
    return copyText(self(p)->resultPath, out);
  }
  // The runtime wants an absolute path with the file's name (drive or UNC).
  static HRESULT STDMETHODCALLTYPE putPath(wv::ICoreWebView2DownloadStartingEventArgs* p,
                                           LPCWSTR path) {
    if (path == nullptr) return E_POINTER;
    const std::wstring given(path);
    // The drive form needs more than three characters: "C:\a" has four and passes, while "C:\" has
    // three and names no file. The letter itself is not checked. A UNC path passes by its two
    // leading backslashes.
    const bool absolute =
        (given.size() > 3 && given[1] == L':' && given[2] == L'\\') || given.rfind(L"\\\\", 0) == 0;
    // The order matters: an empty string is not absolute, so back() is never called on it. A
    // trailing backslash, as in "C:\dir\", means the file's name is absent. A refused path leaves
    // the earlier one in force.
    if (!absolute || given.back() == L'\\') return E_INVALIDARG;
    self(p)->resultPath = given;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE putHandled(wv::ICoreWebView2DownloadStartingEventArgs* p,
                                              BOOL handled) {
    self(p)->handled = handled;
    return S_OK;
  }
  DownloadArgs() {
    static const wv::ICoreWebView2DownloadStartingEventArgsVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2DownloadStartingEventArgsVtbl>();
      v.QueryInterface = &query;
      v.AddRef = &one;
      v.Release = &one;
      v.get_DownloadOperation = &operationOf;
      v.put_Cancel = &putCancel;
      v.get_ResultFilePath = &pathOf;
      v.put_ResultFilePath = &putPath;
      v.put_Handled = &putHandled;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

struct AuthenticationArgs : wv::ICoreWebView2BasicAuthenticationRequestedEventArgs {
  std::wstring uri;
  BOOL cancel = FALSE;

  static AuthenticationArgs* self(wv::ICoreWebView2BasicAuthenticationRequestedEventArgs* p) {
    return static_cast<AuthenticationArgs*>(p);
  }
  static HRESULT STDMETHODCALLTYPE query(wv::ICoreWebView2BasicAuthenticationRequestedEventArgs* p,
                                         REFIID iid, void** out) {
    if (!IsEqualGUID(iid, kUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = p;
    return S_OK;
  }
  // A constant count for an object on the stack, as in DownloadArgs.
  static ULONG STDMETHODCALLTYPE one(wv::ICoreWebView2BasicAuthenticationRequestedEventArgs*) {
    return 1;
  }
  static HRESULT STDMETHODCALLTYPE uriOf(wv::ICoreWebView2BasicAuthenticationRequestedEventArgs* p,
                                         LPWSTR* out) {
    return copyText(self(p)->uri, out);
  }
  static HRESULT STDMETHODCALLTYPE
  putCancel(wv::ICoreWebView2BasicAuthenticationRequestedEventArgs* p, BOOL cancel) {
    self(p)->cancel = cancel;
    return S_OK;
  }
  AuthenticationArgs() {
    static const wv::ICoreWebView2BasicAuthenticationRequestedEventArgsVtbl vtbl = [] {
      // Only the address and the cancel flag are backed by code; the slots not assigned below keep
      // what unimplemented gave them.
      auto v = unimplemented<wv::ICoreWebView2BasicAuthenticationRequestedEventArgsVtbl>();
      v.QueryInterface = &query;
      v.AddRef = &one;
      v.Release = &one;
      v.get_Uri = &uriOf;
      v.put_Cancel = &putCancel;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

// The profile's download folder: the user's Downloads folder unless the host changed it.
std::wstring downloadsFolder() {
  PWSTR path = nullptr;
  std::wstring folder;
  // When the folder cannot be found the result is an empty string, not an error.
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path)) && path != nullptr)
    folder = path;
  // The shell allocates the path and the caller must free it, whether or not the call succeeded;
  // null is accepted here.
  CoTaskMemFree(path);
  return folder;
}

// What the runtime does at the end of a download: the file under its final name, replacing one
// already there.
bool writeWhole(const std::wstring& path, const std::string& contents) {
  // CREATE_ALWAYS truncates an existing file, and share mode 0 keeps others from opening it until
  // the handle is closed.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A short write counts as a failure too. Empty contents succeed with 0 of 0 bytes and leave an
  // empty file.
  const bool ok = WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written,
                            nullptr) != FALSE &&
                  written == contents.size();
  CloseHandle(file);
  return ok;
}

}  // namespace

std::wstring raiseDownload(wv::ICoreWebView2DownloadStartingEventHandler* handler,
                           wv::ICoreWebView2* sender, const std::wstring& uri,
                           const std::wstring& suggestedName, const char* contents) {
  DownloadArgs args;
  args.operation.uri = uri;
  // Set before Invoke, so the handler can read the suggestion through get_ResultFilePath and keep
  // or replace it.
  args.resultPath = downloadsFolder() + L"\\" + suggestedName;
  if (handler != nullptr) handler->lpVtbl->Invoke(handler, sender, &args);
  // Cancelling wins over a changed path or the handled flag, and nothing is written.
  if (args.cancel) return L"download " + uri + L" cancelled";
  // This test has to come before writeWhole, whose std::string parameter cannot be built from a
  // null pointer.
  if (contents == nullptr) return L"download " + uri + L" " + args.resultPath + L" in progress";
  // The conversion to std::string stops at the first zero byte, so contents must be text without
  // one.
  if (!writeWhole(args.resultPath, contents)) return L"download " + uri + L" failed";
  return L"download " + uri + L" " + args.resultPath + (args.handled ? L" no dialog" : L" dialog");
}

std::wstring raiseAuthentication(wv::ICoreWebView2BasicAuthenticationRequestedEventHandler* handler,
                                 wv::ICoreWebView2* sender, const std::wstring& uri) {
  AuthenticationArgs args;
  args.uri = uri;
  if (handler != nullptr) handler->lpVtbl->Invoke(handler, sender, &args);
  // Without a handler the flag is still FALSE, so the result is the dialog.
  return L"authentication " + uri + (args.cancel ? L" cancelled" : L" dialog");
}

}  // namespace standin
