// Linux: SetFilesOnClipboard (clipboard.h) over GTK's clipboard, on the display thread, with
// the formats of payload.h.

#include <gtk/gtk.h>

#include "clipboard/clipboard.h"
#include "clipboard/payload.h"
#include "core/glib_owned_linux.h"
#include "display/display_thread_linux.h"

namespace clipboard {
namespace {

core::glib::OwnedObject<GdkContentProvider> providerFor(const char* mimeType,
                                                        const std::string& content) {
  const core::glib::OwnedBytes bytes(g_bytes_new(content.data(), content.size()));
  return core::glib::adopt(gdk_content_provider_new_for_bytes(mimeType, bytes.get()));
}

}  // namespace

// GTK belongs to the display thread, so the clipboard is set there; GTK then answers every
// program that pastes, for as long as the process runs or until another program takes over.
core::MaybeError SetFilesOnClipboard(const std::vector<std::string>& paths) {
  if (core::MaybeError error = checkPaths(paths); error.failed()) return error;
  if (!display::available()) return core::Error("Zwischenablage nicht verfügbar");
  const std::string uris = uriList(paths);
  // File managers paste this one as files; the plain URI list serves every other program.
  const std::string copied = copiedFilesList(paths);
  bool accepted = false;
  display::invoke([&] {
    // The union takes both references.
    GdkContentProvider* providers[] = {
        providerFor("x-special/gnome-copied-files", copied).release(),
        providerFor("text/uri-list", uris).release(),
    };
    const core::glib::OwnedObject<GdkContentProvider> content =
        core::glib::adopt(gdk_content_provider_new_union(providers, G_N_ELEMENTS(providers)));
    GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
    accepted = gdk_clipboard_set_content(clipboard, content.get());
  });
  if (!accepted) return core::Error("Zwischenablage nicht verfügbar");
  return std::nullopt;
}

}  // namespace clipboard
