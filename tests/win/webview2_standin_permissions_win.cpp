#include "webview2_standin_permissions_win.h"

#include "standin_com_win.h"

namespace wv = browserview::webview2;

namespace standin {
namespace {

// One request's arguments; SavesInProfile is TRUE until the handler says otherwise.
struct PermissionArgs : wv::ICoreWebView2PermissionRequestedEventArgs {
  std::wstring uri;
  int kind = 0;
  int state = wv::kPermissionStateDefault;
  BOOL saves = TRUE;
  // Consulted only by query: when false, the Args3 id gets E_NOINTERFACE, so a host that asks for
  // that interface first leaves saves at TRUE.
  bool hasArgs3 = true;

  static PermissionArgs* self(wv::ICoreWebView2PermissionRequestedEventArgs* p) {
    return static_cast<PermissionArgs*>(p);
  }
  static HRESULT STDMETHODCALLTYPE query(wv::ICoreWebView2PermissionRequestedEventArgs* p,
                                         REFIID iid, void** out) {
    static constexpr GUID kUnknown = {
        0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    if (IsEqualGUID(iid, kUnknown) ||
        (self(p)->hasArgs3 && IsEqualGUID(iid, wv::kIidPermissionRequestedEventArgs3))) {
      *out = p;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Serves as both AddRef and Release: the object lives on the stack, so no count may ever delete
  // it.
  static ULONG STDMETHODCALLTYPE one(wv::ICoreWebView2PermissionRequestedEventArgs*) { return 1; }
  static HRESULT STDMETHODCALLTYPE uriOf(wv::ICoreWebView2PermissionRequestedEventArgs* p,
                                         LPWSTR* out) {
    return copyText(self(p)->uri, out);
  }
  static HRESULT STDMETHODCALLTYPE kindOf(wv::ICoreWebView2PermissionRequestedEventArgs* p,
                                          int* out) {
    *out = self(p)->kind;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE putState(wv::ICoreWebView2PermissionRequestedEventArgs* p,
                                            int state) {
    // A value outside the range is refused and leaves the earlier state standing.
    if (state < wv::kPermissionStateDefault || state > wv::kPermissionStateDeny)
      return E_INVALIDARG;
    self(p)->state = state;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE putSaves(wv::ICoreWebView2PermissionRequestedEventArgs* p,
                                            BOOL saves) {
    self(p)->saves = saves;
    return S_OK;
  }
  PermissionArgs() {
    static const wv::ICoreWebView2PermissionRequestedEventArgsVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2PermissionRequestedEventArgsVtbl>();
      v.QueryInterface = &query;
      v.AddRef = &one;
      v.Release = &one;
      v.get_Uri = &uriOf;
      v.get_PermissionKind = &kindOf;
      v.put_State = &putState;
      v.put_SavesInProfile = &putSaves;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

}  // namespace

std::wstring raisePermission(wv::ICoreWebView2PermissionRequestedEventHandler* handler,
                             wv::ICoreWebView2* sender, const std::wstring& uri, int kind,
                             bool hasArgs3) {
  PermissionArgs args;
  args.uri = uri;
  args.kind = kind;
  args.hasArgs3 = hasArgs3;
  if (handler != nullptr) handler->lpVtbl->Invoke(handler, sender, &args);
  // With a null handler the state is still the default, so the text ends in "prompt saved".
  const wchar_t* decided = args.state == wv::kPermissionStateAllow  ? L"allow"
                           : args.state == wv::kPermissionStateDeny ? L"deny"
                                                                    : L"prompt";
  return L"permission " + std::to_wstring(kind) + L" " + uri + L" " + decided +
         (args.saves ? L" saved" : L" not saved");
}

}  // namespace standin
