#pragma once
// What every object of the stand-in runtime is made with: tables whose slots answer E_NOTIMPL
// until the stand-in fills them, and texts handed out the way the runtime hands them out.

#include <windows.h>
// CoTaskMemAlloc
#include <objbase.h>

#include <cstddef>
#include <string>

namespace standin {

inline HRESULT STDMETHODCALLTYPE notImplemented() { return E_NOTIMPL; }

// A table whose every slot answers E_NOTIMPL until the stand-in fills it.
template <class Vtbl>
Vtbl unimplemented() {
  Vtbl table;
  void** slots = reinterpret_cast<void**>(&table);
  for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) {
    slots[i] = reinterpret_cast<void*>(&notImplemented);
  }
  return table;
}

// A copy of a text, allocated with CoTaskMemAlloc for the caller to free.
inline HRESULT copyText(const std::wstring& text, LPWSTR* out) {
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  text.copy(*out, text.size());
  (*out)[text.size()] = L'\0';
  return S_OK;
}

}  // namespace standin
