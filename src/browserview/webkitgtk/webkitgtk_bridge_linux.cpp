#include "browserview/webkitgtk/webkitgtk_bridge_linux.h"

#include <memory>
#include <utility>

#include "core/format.h"

namespace browserview::webkit_bridge {
namespace {

constexpr char kMessageHandler[] = "vesk";
// The two DOM events between the worlds: the page's call to the bridge, and what the bridge
// hands to the page ("<kind>\n<text>").
#define VESK_CALL_EVENT "vesk-call"
#define VESK_PAGE_EVENT "vesk-page"

// The bridge's world. Its globals are its own, so it may keep state on `window`; but the DOM is
// shared, and document.open() drops every listener of the document, in this world too, before
// WebKit runs this script again: the listener is added on every run (the same function, so
// never twice).
constexpr char kWorldScript[] = R"js((function () {
  "use strict";
  var bridge = window.veskBridge;
  if (!bridge) {
    var handler = window.webkit.messageHandlers.vesk;
    bridge = {
      toPage: function (kind, text) {
        document.dispatchEvent(new CustomEvent(")js" VESK_PAGE_EVENT R"js(", {
          detail: String(kind) + "\n" + String(text)
        }));
      },
      onCall: function (event) {
        var text = event.detail;
        if (typeof text !== "string") return;
        // The origin now, of this document, as this world sees it.
        handler.postMessage(String(self.origin) + "\n" + text).then(function (answer) {
          if (typeof answer === "string") bridge.toPage("answer", answer);
        }, function () {});
      }
    };
    Object.defineProperty(window, "veskBridge", { value: bridge });
  }
  document.addEventListener(")js" VESK_CALL_EVENT R"js(", bridge.onCall);
})();
)js";

// The page world's side: the function the binding scripts post through, and the takers of what
// the bridge hands over. "key" texts (the key rules' verdict toPage, src/keys/key_rules.cpp) are
// taken by a page-world listener of their own, src/keys/page_keys.cpp. A page can replace all of
// it, and then only its own calls fail.
constexpr char kPageScript[] = R"js((function () {
  var takers = {
    answer: function (text) {
      var answer = JSON.parse(text);
      if (window.veskRpc) window.veskRpc.settle(answer.id, answer.ok, answer.text, answer.doc);
    }
  };
  try {
    Object.defineProperty(window, "veskHostPost", {
      value: function (message) {
        document.dispatchEvent(new CustomEvent(")js" VESK_CALL_EVENT
                               R"js(", { detail: String(message) }));
      }
    });
  } catch (e) {}
  if (!window.veskPageTaker) {
    try {
      Object.defineProperty(window, "veskPageTaker", {
        value: function (event) {
          var text = event.detail;
          if (typeof text !== "string") return;
          var end = text.indexOf("\n");
          var taker = takers[text.slice(0, end)];
          if (taker) taker(text.slice(end + 1));
        }
      });
    } catch (e) {}
  }
  document.addEventListener(")js" VESK_PAGE_EVENT R"js(", window.veskPageTaker);
})();
)js";

// The origin of the top document as our world sees it, and the document's token: made by the
// first ask in that document, kept on our world's window (whose global is new with every
// document) where no page script reaches it and nothing can change it. A document asked twice
// (the ask of the one before reached it) gives the same token, so a token always goes with the
// origin of the document that holds it.
constexpr std::size_t kTokenLength = 32;
constexpr char kIdentityScript[] = R"js((function () {
  "use strict";
  if (!Object.prototype.hasOwnProperty.call(window, "veskDocumentToken")) {
    var words = new Uint32Array(4);
    crypto.getRandomValues(words);
    var token = "";
    for (var i = 0; i < words.length; ++i) token += ("0000000" + words[i].toString(16)).slice(-8);
    Object.defineProperty(window, "veskDocumentToken", { value: token });
  }
  return String(self.origin) + "\n" + window.veskDocumentToken;
})();
)js";

struct Receiver {
  MessageReceived received;
  gpointer data;
};

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) {
  const auto* receiver = static_cast<const Receiver*>(data);
  std::optional<WorldMessage> message;
  if (jsc_value_is_string(value)) {
    // A chunk's call is megabytes long: one copy out of WebKit's text, and the call text cut
    // from it without another.
    const core::glib::OwnedText text(jsc_value_to_string(value));
    const std::string_view whole(text.get());
    if (const std::size_t end = whole.find('\n'); end != std::string_view::npos) {
      message = WorldMessage{std::string(whole.substr(0, end)), std::string(whole.substr(end + 1))};
    }
  }
  receiver->received(std::move(message), MessageReply(reply, jsc_value_get_context(value)),
                     receiver->data);
  return TRUE;
}

// world null: the page's world (webkit_user_script_new_for_world takes only a named one).
void addScript(WebKitUserContentManager* content, const char* source, const char* world,
               WebKitUserContentInjectedFrames frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME) {
  const OwnedUserScript script(
      world == nullptr
          ? webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                   nullptr, nullptr)
          : webkit_user_script_new_for_world(source, frames,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

// "<origin>\n<token>", as kIdentityScript gives it; nullopt for anything else.
std::optional<DocumentIdentity> identityOf(std::string_view text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view token = text.substr(end + 1);
  if (token.size() != kTokenLength) return std::nullopt;
  for (const char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return DocumentIdentity{std::string(text.substr(0, end)), std::string(token)};
}

void identityAsked(GObject* object, GAsyncResult* result, gpointer data) {
  std::unique_ptr<IdentityReported> done(static_cast<IdentityReported*>(data));
  std::optional<DocumentIdentity> identity;
  {
    core::glib::OwnedError error;
    const core::glib::OwnedObject<JSCValue> value = core::glib::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, error.out()));
    if (value && jsc_value_is_string(value.get())) {
      identity = identityOf(core::glib::OwnedText(jsc_value_to_string(value.get())).get());
    }
  }
  (*done)(std::move(identity));
}

}  // namespace

void installBridge(WebKitUserContentManager* content, MessageReceived received, gpointer data) {
  // Lives as long as the content manager's signal handler.
  auto* receiver = new Receiver{received, data};
  g_signal_connect_data(
      content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
      G_CALLBACK(onMessage), receiver,
      [](gpointer memory, GClosure*) { delete static_cast<Receiver*>(memory); },
      static_cast<GConnectFlags>(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         kWorld);
  addScript(content, kWorldScript, kWorld);
  // First of the page world's start-up scripts: the binding scripts post through it.
  addScript(content, kPageScript, nullptr);
}

void addWorldScript(WebKitUserContentManager* content, const std::string& script) {
  addScript(content, script.c_str(), kWorld, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
}

void addPageScript(WebKitUserContentManager* content, const std::string& script) {
  addScript(content, script.c_str(), nullptr);
}

MessageReply::MessageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(core::glib::ref(context)) {}

// The reply goes before the context its answer would have been made in, as when it is sent.
MessageReply::~MessageReply() { reply_.reset(); }

void MessageReply::send(const std::string& text) {
  if (!reply_) return;
  {
    const core::glib::OwnedObject<JSCValue> value =
        core::glib::adopt(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }
  reply_.reset();
  context_.reset();
}

namespace {
TrustChanged trustChanged = nullptr;
}  // namespace

void setTrustChangedHandler(TrustChanged handler) { trustChanged = handler; }

void notifyTrustChanged(GtkWindow* window) {
  if (trustChanged != nullptr && window != nullptr) trustChanged(window);
}

void askIdentity(WebKitWebView* webView, IdentityReported done) {
  webkit_web_view_evaluate_javascript(webView, kIdentityScript, -1, kWorld, nullptr, nullptr,
                                      identityAsked, new IdentityReported(std::move(done)));
}

std::string documentScript(std::string_view token, std::string_view script) {
  return core::format("window.veskDocumentToken === %q && (function () {\n", token) +
         std::string(script) + ";\n})();";
}

void evaluateInDocument(WebKitWebView* webView, std::string_view token, std::string_view script) {
  const std::string guarded = documentScript(token, script);
  webkit_web_view_evaluate_javascript(webView, guarded.c_str(), static_cast<gssize>(guarded.size()),
                                      kWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace browserview::webkit_bridge
