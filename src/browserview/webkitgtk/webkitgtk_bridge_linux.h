#pragma once
// Linux: the page-call bridge of a WebKitGTK view, in a script world of its own. The calls'
// protocol is ../rpc.h; the view's side of the calls is webkitgtk_page_calls_linux.cpp.
//
// Page scripts run in the page's world, where a page can replace any built-in and can make
// WebKit run document-start scripts again (document.open) among globals it has replaced. So
// nothing there vouches for anything. The bridge's own script runs in a world of its own
// (kWorld), whose globals and message handler page scripts cannot see or replace; it shares
// only the DOM with the page. The page world's functions hand their message to it as a DOM
// event whose detail is a text; it adds the origin its own view of the document gives
// (self.origin: "null" for a sandboxed document), posts both to the host, and hands the
// host's reply back to the page world as an event of the same document. WebKit delivers a
// reply to the script that posted, in the document that posted, or nowhere.
//
// Further script of the bridge's world goes through addWorldScript(); it finds the bridge as
// `window.veskBridge` of that world, with toPage(kind, text) to hand a text to the page world.
// The kinds the page world takes are the `takers` of kPageScript in the .cpp ("answer": a
// call's answer); a new kind gets its taker there.
//
// The host's own scripts for a document (DocumentView::eval) run in that world too, and only in
// the document whose token they carry (evaluateInDocument).
//
// Display thread only, like every GTK and WebKit call.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/glib_owned_linux.h"

namespace browserview::webkit_bridge {

// The name of the bridge's script world.
inline constexpr char kWorld[] = "vesk-bridge";
// The page-world function the binding scripts post through (rpc::bindingScript).
inline constexpr char kPostExpression[] = "window.veskHostPost";

// Owners of WebKit's reference-counted boxed types (core/glib_owned_linux.h).
using OwnedUserScript =
    core::glib::Owned<WebKitUserScript, core::glib::ReleaseWith<webkit_user_script_unref>>;
using OwnedSecurityOrigin =
    core::glib::Owned<WebKitSecurityOrigin, core::glib::ReleaseWith<webkit_security_origin_unref>>;
using OwnedMessageReply =
    core::glib::Owned<WebKitScriptMessageReply,
                      core::glib::ReleaseWith<webkit_script_message_reply_unref>>;

// One message of the bridge's world: the origin of the document that sent it, as that world
// sees it, and the page's call text; nullopt when the message was not of that form (only our
// own script posts, so that does not happen unless WebKit changed).
struct WorldMessage {
  std::string origin;
  std::string call;
};

// The reply to one message, which answers the page's promise; dropped unanswered, it leaves the
// call unanswered. WebKit serializes a reply's value in the JavaScript context the value belongs
// to and takes it for its own shared one, the context its message values come from: a value of
// another context (another virtual machine, with a string table of its own) corrupts WebKit's
// strings and ends the process after enough answers. So the answer is made in the context of the
// message's own value, which is held here until the reply is sent or dropped: WebKit lets go of
// its shared context when it has been idle for a while and makes a new one later.
// Display thread only: made, sent and destroyed there.
class MessageReply {
 public:
  MessageReply(WebKitScriptMessageReply* reply, JSCContext* context);  // takes references
  ~MessageReply();
  MessageReply(MessageReply&& other) noexcept = default;
  MessageReply& operator=(MessageReply&&) = delete;
  MessageReply(const MessageReply&) = delete;
  MessageReply& operator=(const MessageReply&) = delete;

  // Answers with a text (rpc::answerJson), once; later calls do nothing.
  void send(const std::string& text);

 private:
  OwnedMessageReply reply_;
  core::glib::OwnedObject<JSCContext> context_;
};

using MessageReceived = void (*)(std::optional<WorldMessage> message, MessageReply reply,
                                 gpointer data);

// Adds the bridge to a view's content manager before the view exists: the message handler of
// the bridge's world, the bridge's world script and the page world's sender script, both at
// document start in the top document only.
void installBridge(WebKitUserContentManager* content, MessageReceived received, gpointer data);

// More script of the bridge's world, at document start in every frame's document (in the top
// one after the bridge's own); the bridge is only the top frame's, so a frame's script finds it
// through window.top where it may. It may run more than once in one document (document.open):
// it must be fine with that.
void addWorldScript(WebKitUserContentManager* content, const std::string& script);

// A start-up script of the page world, top document only.
void addPageScript(WebKitUserContentManager* content, const std::string& script);

// The top document as the bridge's world knows it: its origin ("null" for an opaque one) and a
// random token that world keeps for it, unseen by page scripts.
struct DocumentIdentity {
  std::string origin;
  std::string token;
};
using IdentityReported = std::function<void(std::optional<DocumentIdentity>)>;

// Asks the bridge's world of the top document shown now, which makes the document's token if it
// has none yet; `done` gets the answer, or nullopt when WebKit gives none (no document, the
// process is gone).
void askIdentity(WebKitWebView* webView, IdentityReported done);

// The host's script for one document: runs `script` in the bridge's world only if that world's
// document holds `token`. WebKit runs an evaluation in whatever document is shown when it
// reaches the page's process, which may be one that committed after the host last looked; a
// later document has a world of its own without that token, so nothing runs there.
std::string documentScript(std::string_view token, std::string_view script);
void evaluateInDocument(WebKitWebView* webView, std::string_view token, std::string_view script);

// Heard on the display thread each time a window's top document becomes trusted or stops
// being trusted (BrowserView::trustedDocument): e.g. to take back the window system's
// shortcuts from a window that stays active while it goes to another site. One handler for
// the process; null: none.
using TrustChanged = void (*)(GtkWindow* window);
void setTrustChangedHandler(TrustChanged handler);
void notifyTrustChanged(GtkWindow* window);

}  // namespace browserview::webkit_bridge
