// Linux: what a page asks of a WebKitGTK view, decided by ../page_requests.h: permissions and
// what navigator.permissions.query() tells of them, fullscreen, password prompts, script dialogs
// and print(), and the toolkit's inspector. Display thread only. Downloads are in
// webkitgtk_downloads_linux.cpp.
//
// WebKit names no frame with a permission request but a notification's, which goes by origin
// (webkit_web_context_initialize_notification_permissions); the others are decided by the top
// document, while a frame of another origin gets camera, microphone, geolocation, display capture
// and fullscreen only where the server's page delegates them (the frame's `allow` attribute,
// which WebKit enforces). A script dialog and print() name no frame either: the server's top
// document announces each one it opens from the bridge's own world (RequestAnnouncements), and an
// unannounced one is refused.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "browserview/page_requests.h"
#include "browserview/rpc.h"
#include "browserview/webkitgtk/webkitgtk_bridge_linux.h"
#include "browserview/webkitgtk/webkitgtk_view_linux.h"
#include "core/format.h"
#include "core/glib_owned_linux.h"
#include "core/log.h"
#include "core/quote.h"

namespace browserview::webkitgtk {
namespace {

constexpr char kDialogHandler[] = "veskDialog";
#define VESK_DIALOG_EVENT "vesk-dialog"

// The page world's side, top document only: each dialog function tells the bridge's world what
// it is about to show, in this document's own event, then shows it. The text is converted once,
// as the engine would, so the announcement carries what the engine's dialog gets. A page that
// replaces these functions only loses its own dialogs.
constexpr char kPageDialogScript[] = R"js((function () {
  "use strict";
  var announce = function (kind, text) {
    document.dispatchEvent(new CustomEvent(")js" VESK_DIALOG_EVENT R"js(", {
      detail: kind + "\n" + text
    }));
  };
  var text = function (value) { return value === undefined ? "" : String(value); };
  var alertOf = window.alert, confirmOf = window.confirm, promptOf = window.prompt,
      printOf = window.print;
  window.alert = function (message) {
    var shown = text(message);
    announce("alert", shown);
    return alertOf.call(window, shown);
  };
  window.confirm = function (message) {
    var shown = text(message);
    announce("confirm", shown);
    return confirmOf.call(window, shown);
  };
  window.prompt = function (message, value) {
    var shown = text(message);
    announce("prompt", shown);
    return arguments.length > 1 ? promptOf.call(window, shown, value) : promptOf.call(window, shown);
  };
  window.print = function () {
    announce("print", "");
    return printOf.call(window);
  };
  var announced = function (owner, name, kind) {
    var original = owner && owner[name];
    if (typeof original !== "function") return;
    owner[name] = function () {
      announce(kind, "");
      return original.apply(this, arguments);
    };
  };
  announced(window.Element && Element.prototype, "requestPointerLock", "pointerLock");
  announced(window.Clipboard && Clipboard.prototype, "readText", "clipboardRead");
  announced(window.Clipboard && Clipboard.prototype, "read", "clipboardRead");
  announced(window.Notification, "requestPermission", "notifications");
  var permissions = window.Permissions && Permissions.prototype;
  var queryOf = permissions && permissions.query;
  if (typeof queryOf === "function") {
    permissions.query = function (descriptor) {
      var name = descriptor !== null && typeof descriptor === "object" ? descriptor.name : "";
      announce("permissionQuery", text(name));
      return queryOf.apply(this, arguments);
    };
  }
})();
)js";

// The bridge world's side, top document only: passes an announcement on with the origin this
// world sees. A frame's document has no such listener, and a frame of another origin cannot
// reach the top document's events.
constexpr char kWorldDialogScript[] = R"js((function () {
  "use strict";
  var handler = window.webkit.messageHandlers.)js"
                                      "veskDialog"
                                      R"js(;
  if (!window.veskDialogListener) {
    Object.defineProperty(window, "veskDialogListener", {
      value: function (event) {
        if (typeof event.detail !== "string") return;
        handler.postMessage(String(self.origin) + "\n" + event.detail);
      }
    });
  }
  document.addEventListener(")js" VESK_DIALOG_EVENT R"js(", window.veskDialogListener);
})();
)js";

ViewState& stateOf(gpointer data) { return *static_cast<ViewState*>(data); }

// The server's origin while the top document shown is the server's; nullopt otherwise.
std::optional<std::string> trustedTopOrigin(ViewState& state) {
  if (!state.trust.current()) return std::nullopt;
  if (state.webView == nullptr) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(state.webView);
  if (uri == nullptr) return std::nullopt;
  return askerOrigin(uri);
}

// The request's kinds; a camera-and-microphone request is both.
std::set<Permission> kindsOf(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    std::set<Permission> kinds;
    if (webkit_user_media_permission_is_for_display_device(media)) {
      kinds.insert(Permission::screenCapture);
      return kinds;
    }
    if (webkit_user_media_permission_is_for_audio_device(media))
      kinds.insert(Permission::microphone);
    if (webkit_user_media_permission_is_for_video_device(media)) kinds.insert(Permission::camera);
    if (kinds.empty()) kinds.insert(Permission::unknown);
    return kinds;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {Permission::geolocation};
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {Permission::notifications};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {Permission::pointerLock};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {Permission::clipboardRead};
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {Permission::deviceInfo};
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return {Permission::mediaKeys};
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return {Permission::storageAccess};
  return {Permission::unknown};
}

// How long a request waits for its announcement, which the page sent before the request.
constexpr gint64 kAnnouncementWaitUs = 1500 * 1000;
constexpr guint kAnnouncementPollMs = 20;

struct AnnouncementWait {
  std::weak_ptr<ViewState> state;
  AnnouncedKind kind;
  std::string text;
  gint64 deadline;
  std::function<void(bool)> decided;
};

bool announcedNow(ViewState& state, AnnouncedKind kind, std::string_view text = "") {
  return trustedTopOrigin(state).has_value() && state.announcements.take(kind, text);
}

gboolean pollAnnouncement(gpointer data) {
  auto* wait = static_cast<AnnouncementWait*>(data);
  const std::shared_ptr<ViewState> state = wait->state.lock();
  const bool announced = state != nullptr && announcedNow(*state, wait->kind, wait->text);
  if (!announced && state != nullptr && g_get_monotonic_time() < wait->deadline) {
    return G_SOURCE_CONTINUE;
  }
  wait->decided(announced);
  delete wait;
  return G_SOURCE_REMOVE;
}

// `decided` gets whether the server's top document announced the request, now or soon.
void whenAnnounced(ViewState& state, AnnouncedKind kind, std::string text,
                   std::function<void(bool)> decided) {
  if (announcedNow(state, kind, text)) {
    decided(true);
    return;
  }
  g_timeout_add(
      kAnnouncementPollMs, pollAnnouncement,
      new AnnouncementWait{state.weak_from_this(), kind, std::move(text),
                           g_get_monotonic_time() + kAnnouncementWaitUs, std::move(decided)});
}

std::optional<AnnouncedKind> announcementOf(Permission kind) {
  switch (kind) {
    case Permission::pointerLock:
      return AnnouncedKind::pointerLock;
    case Permission::clipboardRead:
      return AnnouncedKind::clipboardRead;
    case Permission::notifications:
      return AnnouncedKind::notifications;
    default:
      return std::nullopt;
  }
}

void answer(WebKitPermissionRequest* request, bool allowed, const std::string& names) {
  if (allowed) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
    core::logf("Berechtigung verweigert: %s", names);
  }
}

gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  ViewState& state = stateOf(data);
  const std::optional<std::string> top = trustedTopOrigin(state);
  bool allowed = top.has_value();
  std::optional<AnnouncedKind> announcement;
  std::string names;
  for (const Permission kind : kindsOf(request)) {
    if (allowed && !state.requests.allowsPermission(kind, *top)) allowed = false;
    if (const std::optional<AnnouncedKind> announced = announcementOf(kind))
      announcement = announced;
    if (!names.empty()) names += ",";
    names += permissionName(kind);
  }
  if (!allowed || !announcement) {
    answer(request, allowed, names);
    return TRUE;
  }
  // Ours until it is answered (std::function copies what it holds, so the reference is shared).
  auto held =
      std::make_shared<core::glib::OwnedObject<WebKitPermissionRequest>>(core::glib::ref(request));
  whenAnnounced(state, *announcement, "", [held, names](bool announced) {
    answer(held->get(), announced, names);
    held->reset();
  });
  return TRUE;
}

gboolean onEnterFullscreen(WebKitWebView*, gpointer data) {
  ViewState& state = stateOf(data);
  const std::optional<std::string> top = trustedTopOrigin(state);
  const bool allowed = top && state.requests.allowsPermission(Permission::fullscreen, *top);
  if (allowed) return FALSE;
  // The window stays as it is; the page may still believe it is in fullscreen.
  core::writeLog("Vollbild verweigert");
  return TRUE;
}

// "scheme://host:port" of WebKit's origin, for rpc::originOf.
std::string originText(WebKitSecurityOrigin* origin) {
  if (origin == nullptr) return "null";
  const char* protocol = webkit_security_origin_get_protocol(origin);
  const char* host = webkit_security_origin_get_host(origin);
  if (protocol == nullptr || host == nullptr) return "null";
  std::string text = std::string(protocol) + "://" + host;
  if (const guint16 port = webkit_security_origin_get_port(origin); port != 0)
    text += ":" + std::to_string(port);
  return text;
}

// navigator.permissions.query(): the page learns what it would get, never "prompt" (the program
// never asks the technician). The engine names the top document's origin for a frame's query
// too, so a query counts as the server's only when its top document announced it; any other is
// denied, an unknown name always.
gboolean onQueryPermissionState(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data) {
  ViewState& state = stateOf(data);
  const char* raw = webkit_permission_state_query_get_name(query);
  const std::string name = raw != nullptr ? raw : "";
  const std::optional<std::string> top = trustedTopOrigin(state);
  const std::string asker = originText(webkit_permission_state_query_get_security_origin(query));
  if (!top || !state.requests.allowsPermission(permissionOfQueryName(name), asker)) {
    webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
  }
  // Ours until it is finished (std::function copies what it holds, so the reference is shared).
  using OwnedQuery = core::glib::Owned<WebKitPermissionStateQuery,
                                       core::glib::ReleaseWith<webkit_permission_state_query_unref>>;
  auto held = std::make_shared<OwnedQuery>(webkit_permission_state_query_ref(query));
  whenAnnounced(state, AnnouncedKind::permissionQuery, name, [held](bool announced) {
    webkit_permission_state_query_finish(
        held->get(), announced ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
    held->reset();
  });
  return TRUE;
}

gboolean onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  ViewState& state = stateOf(data);
  // A proxy of the technician's own network asks for the technician's proxy password.
  if (webkit_authentication_request_is_for_proxy(request)) return FALSE;
  const webkit_bridge::OwnedSecurityOrigin origin(
      webkit_authentication_request_get_security_origin(request));
  const std::string asker = originText(origin.get());
  if (state.requests.allowsAuthentication(asker)) return FALSE;  // the engine's own dialog
  // Answered without credentials: the page gets the server's 401 as it is, nothing is asked.
  core::logf("Anmeldung abgelehnt: %v", core::escapeControls(asker));
  webkit_authentication_request_authenticate(request, nullptr);
  return TRUE;
}

std::optional<AnnouncedKind> announcedKindOf(WebKitScriptDialog* dialog) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return AnnouncedKind::alert;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return AnnouncedKind::confirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return AnnouncedKind::prompt;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return AnnouncedKind::beforeUnload;
  }
  return std::nullopt;
}

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  ViewState& state = stateOf(data);
  const std::optional<AnnouncedKind> kind = announcedKindOf(dialog);
  const bool trusted = trustedTopOrigin(state).has_value();
  if (kind == AnnouncedKind::beforeUnload) {
    // The engine asks on its own, for the top document and its frames alike; a page of another
    // origin may not hold the technician on it.
    if (trusted) return FALSE;
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }
  const char* message = webkit_script_dialog_get_message(dialog);
  if (trusted && kind && state.announcements.take(*kind, message != nullptr ? message : "")) {
    return FALSE;  // the engine's own dialog
  }
  // Refused: an alert is gone, a confirm answers false, a prompt null (no text set).
  if (kind == AnnouncedKind::confirm) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  core::writeLog("Dialog einer fremden Seite unterdrückt");
  return TRUE;
}

gboolean wakeUp(gpointer) { return G_SOURCE_CONTINUE; }

// WebKit wants print()'s answer within the signal, and the announcement may still be on its
// way: the display thread's loop runs on meanwhile (bounded), so that it arrives.
gboolean onPrint(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
  ViewState& state = stateOf(data);
  const std::weak_ptr<ViewState> weak = state.weak_from_this();
  bool announced = announcedNow(state, AnnouncedKind::print);
  if (!announced) {
    const guint waker = g_timeout_add(kAnnouncementPollMs, wakeUp, nullptr);
    const gint64 deadline = g_get_monotonic_time() + kAnnouncementWaitUs;
    while (!announced && g_get_monotonic_time() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
      const std::shared_ptr<ViewState> alive = weak.lock();
      if (alive == nullptr || alive->window == nullptr) break;
      announced = announcedNow(*alive, AnnouncedKind::print);
    }
    g_source_remove(waker);
  }
  if (announced) return FALSE;  // the engine's own print dialog
  core::writeLog("Drucken einer fremden Seite unterdrückt");
  return TRUE;
}

void onDialogAnnounced(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  ViewState& state = stateOf(data);
  if (!jsc_value_is_string(value)) return;
  const std::string text(core::glib::OwnedText(jsc_value_to_string(value)).get());
  const std::size_t originEnd = text.find('\n');
  if (originEnd == std::string::npos) return;
  const std::size_t kindEnd = text.find('\n', originEnd + 1);
  if (kindEnd == std::string::npos) return;
  const std::string origin = text.substr(0, originEnd);
  const std::optional<AnnouncedKind> kind =
      announcedKindNamed(std::string_view(text).substr(originEnd + 1, kindEnd - originEnd - 1));
  // Only the server's top document announces; its world says whose document it is.
  if (!kind || !state.requests.allowsDialog(origin, true)) return;
  state.announcements.announce(*kind, text.substr(kindEnd + 1));
}

void onCommitted(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) stateOf(data).announcements.clear();
}

// Ctrl+Shift+I and Ctrl+Shift+D open GTK's inspector where the desktop enables its key; it
// shows the window's widgets and their properties. The signal has no accumulator, so only
// stopping it keeps its class handler from running.
gboolean onEnableDebugging(GtkWindow* window, gboolean, gpointer) {
  g_signal_stop_emission_by_name(window, "enable-debugging");
  return TRUE;
}

}  // namespace

void attachRequests(ViewState& state, bool debug) {
  WebKitWebView* webView = state.webView;
  g_signal_connect(webView, "permission-request", G_CALLBACK(onPermissionRequest), &state);
  g_signal_connect(webView, "query-permission-state", G_CALLBACK(onQueryPermissionState), &state);
  g_signal_connect(webView, "enter-fullscreen", G_CALLBACK(onEnterFullscreen), &state);
  g_signal_connect(webView, "authenticate", G_CALLBACK(onAuthenticate), &state);
  g_signal_connect(webView, "script-dialog", G_CALLBACK(onScriptDialog), &state);
  g_signal_connect(webView, "print", G_CALLBACK(onPrint), &state);
  g_signal_connect(webView, "load-changed", G_CALLBACK(onCommitted), &state);

  WebKitUserContentManager* content = state.content.get();
  g_signal_connect(content, (std::string("script-message-received::") + kDialogHandler).c_str(),
                   G_CALLBACK(onDialogAnnounced), &state);
  webkit_user_content_manager_register_script_message_handler(content, kDialogHandler,
                                                              webkit_bridge::kWorld);
  for (const auto& [source, world] :
       {std::pair<const char*, const char*>{kWorldDialogScript, webkit_bridge::kWorld},
        std::pair<const char*, const char*>{kPageDialogScript, nullptr}}) {
    const webkit_bridge::OwnedUserScript script(
        world == nullptr
            ? webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
  }

  if (!debug) {
    g_signal_connect(state.window, "enable-debugging", G_CALLBACK(onEnableDebugging), nullptr);
  }
}

}  // namespace browserview::webkitgtk
