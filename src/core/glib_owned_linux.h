#pragma once
// Linux: the owner of what GLib and the libraries over it (GIO, GTK, JavaScriptCore, WebKit) hand
// out to be given back: a reference of a GObject (a JSCValue, a widget, a content provider), of
// a boxed type with an unref of its own (WebKitUserScript, GBytes), or memory (gchar*, GError).
// The counterpart of core::win::Owned (win32_win.h) for handles.
//
// Move only: a second reference is taken on purpose (ref), never by a copy. Dropping it gives
// back what it holds on the thread that drops it; for GTK and WebKit objects that must be the
// display thread (docs/architecture.md), so an owner of one lives and dies there.

#include <glib-object.h>

#include <utility>

namespace core::glib {

// The call that gives back what an Owned holds: g_object_unref, g_free, g_error_free, a boxed
// type's own unref.
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* held) const {
    Release(held);
  }
};

template <class T, class Release>
class Owned {
 public:
  constexpr Owned() noexcept = default;
  // Takes over what the caller owns: a function's result "transfer full", or a reference taken.
  explicit Owned(T* held) noexcept : held_(held) {}
  Owned(Owned&& other) noexcept : held_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  T* get() const noexcept { return held_; }
  explicit operator bool() const noexcept { return held_ != nullptr; }
  // Hands what is held over (to a function that takes it "transfer full"); holds nothing after.
  T* release() noexcept { return std::exchange(held_, nullptr); }
  // Gives back what is held and takes `held`.
  void reset(T* held = nullptr) noexcept {
    if (T* old = std::exchange(held_, held); old != nullptr) Release()(old);
  }
  // For a function that fills an out-parameter (a GError**): what was held is given back first.
  T** out() noexcept {
    reset();
    return &held_;
  }

 private:
  T* held_ = nullptr;
};

// One reference of a GObject, or of an interface a GObject implements (GdkToplevel).
template <class T>
using OwnedObject = Owned<T, ReleaseWith<g_object_unref>>;
using OwnedText = Owned<gchar, ReleaseWith<g_free>>;
using OwnedError = Owned<GError, ReleaseWith<g_error_free>>;
using OwnedBytes = Owned<GBytes, ReleaseWith<g_bytes_unref>>;

// A reference the caller already owns, with its type deduced: adopt(webkit_settings_new()).
template <class T>
OwnedObject<T> adopt(T* object) noexcept {
  return OwnedObject<T>(object);
}

// A reference of our own to an object someone else owns (a "transfer none" result, an argument
// of a signal). Null stays null.
template <class T>
OwnedObject<T> ref(T* object) noexcept {
  return OwnedObject<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// A new object whose first reference may be floating (a GInitiallyUnowned such as a widget):
// that reference becomes ours; an object that is not floating gets a reference of ours added.
template <class T>
OwnedObject<T> refSink(T* object) noexcept {
  return OwnedObject<T>(object != nullptr ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
}

}  // namespace core::glib
