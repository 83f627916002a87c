#pragma once
// What a page may ask of the technician's machine, decided for both hosts by the asker's origin:
// permissions (camera, clipboard, fullscreen, …), downloads, password prompts, script dialogs and
// printing. The server's top document gets what a remote console needs, plus what config.json's
// "permissions" grants it (shell::loadPermissions); every other origin, top document or frame,
// gets nothing, never with a prompt and never stored. The hosts ask PageRequests from their
// engine's events: webkitgtk/webkitgtk_requests_linux.cpp and webview2/page_requests_win.cpp.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace browserview {

// The kinds of permission a page may ask for, as both engines tell them.
enum class Permission {
  fullscreen,
  pointerLock,
  clipboardRead,
  clipboardWrite,
  notifications,
  camera,
  microphone,
  screenCapture,
  geolocation,
  midi,
  sensors,
  automaticDownloads,
  fileSystem,
  autoplay,
  localFonts,
  windowManagement,
  deviceInfo,
  mediaKeys,
  storageAccess,
  unknown,  // a kind the engine names but the program does not know: always denied
};

// The name config.json's "permissions" uses for a kind ("camera", "clipboardRead", …).
std::string_view permissionName(Permission permission);
// The kind a config.json name stands for; nullopt for an unknown name (and for "unknown").
std::optional<Permission> permissionNamed(std::string_view name);

// The permission of WebView2's COREWEBVIEW2_PERMISSION_KIND number (microphone 1, camera 2,
// geolocation 3, notifications 4, other sensors 5, clipboard read 6, multiple automatic
// downloads 7, file read/write 8, autoplay 9, local fonts 10, MIDI system exclusive messages 11,
// window management 12); unknown for any other number, 0 included.
Permission permissionOfWebView2Kind(int kind);

// The kind of a name the page's navigator.permissions.query() asks about ("camera",
// "clipboard-read", "display-capture", …, the web's names); unknown for a name the program does
// not know, which is then denied like any kind nobody grants.
Permission permissionOfQueryName(std::string_view name);

// What the server's top document has without config.json: what a remote console uses.
bool isConsolePermission(Permission permission);

// The process-wide extra grants for the server's pages, from config.json (set once at start-up,
// before the first window; read by every view).
void grantToServer(std::set<Permission> permissions);
std::set<Permission> serverGrants();

// The origin of an address as the engines give an asker: an http(s) address, or a blob: address,
// whose origin is the one written after "blob:". nullopt for anything else (data:, about:,
// file:, an opaque "null"), which is never the server's.
std::optional<std::string> askerOrigin(std::string_view address);

// The decisions of one view. Every member may be called from any thread.
class PageRequests {
 public:
  // The server's origin (rpc::originOf form), the one BrowserView::restrictCallsToOrigin names.
  // Until it is set every request is refused.
  void restrictToOrigin(std::string origin);

  // A permission asked by a document at `askerAddress` (its address or origin).
  bool allowsPermission(Permission permission, std::string_view askerAddress) const;
  // A download of `address` (the file's own address; a blob: address names its maker's origin):
  // only the server's file, and only while the top document shown is the server's.
  bool allowsDownload(std::string_view address, bool serverDocumentShown) const;
  // An authentication challenge of the server at `origin` (the challenge's own).
  bool allowsAuthentication(std::string_view origin) const;
  // A script dialog (alert, confirm, prompt, beforeunload) or print() of a document of
  // `askerAddress`; only the server's top document may.
  bool allowsDialog(std::string_view askerAddress, bool topDocument) const;

 private:
  bool isServer(std::string_view address) const;

  mutable std::mutex mutex_;
  std::optional<std::string> server_;
};

// A downloaded file's name as it may stand in the Downloads folder: the last element of the
// suggested name (after '/' or '\\'), without control characters, the characters : * ? " < > |,
// leading dots and trailing dots and blanks; a Windows device name gets a leading "_". An empty
// result becomes "Download".
std::string downloadFileName(std::string_view suggested);
// "Bericht.txt" for 0, "Bericht (n).txt" for n > 0 (the number before the last extension).
std::string numberedName(std::string_view name, unsigned number);
// The first of name, name (1), … up to name (kMaxNumberedNames) for which `taken` says false;
// nullopt when all are taken.
inline constexpr unsigned kMaxNumberedNames = 999;
std::optional<std::string> firstFreeName(std::string_view name,
                                         const std::function<bool(const std::string&)>& taken);

// What the server's top document announces before it asks: the script dialogs, print(), the
// permissions a frame could ask for in its name (pointer lock, reading the clipboard,
// notifications), and navigator.permissions.query() (with the name it asks about), which the
// engine hands over with the top document's origin for a frame too.
enum class AnnouncedKind {
  alert,
  confirm,
  prompt,
  beforeUnload,
  print,
  pointerLock,
  clipboardRead,
  notifications,
  permissionQuery
};

// For an engine that names no frame with a dialog, print() or permission request (WebKitGTK):
// the server's top document announces each such request, from the bridge's own script world,
// just before the engine asks; the engine's request is granted only when it matches an
// announcement (kind and text), which it uses up. A frame cannot announce (the bridge lives in
// the top document only, and a frame of another origin cannot reach that document's events), so
// a frame's request finds none. Announcements are few and short-lived: the oldest go beyond
// kMaxPending.
class RequestAnnouncements {
 public:
  static constexpr std::size_t kMaxPending = 8;
  void announce(AnnouncedKind kind, std::string text);
  // Takes the oldest announcement of this kind and text; false when there is none.
  bool take(AnnouncedKind kind, std::string_view text);
  // A new top document: announcements of the old one count no more.
  void clear();

 private:
  struct Pending {
    AnnouncedKind kind;
    std::string text;
  };
  std::mutex mutex_;
  std::deque<Pending> pending_;
};
// The page script's name of a kind ("alert", "pointerLock", …); beforeUnload is never announced.
std::optional<AnnouncedKind> announcedKindNamed(std::string_view name);

}  // namespace browserview
