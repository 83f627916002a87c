#include "bridge/page_functions.h"

#include <exception>
#include <optional>
#include <thread>

#include "bridge/session_window.h"
#include "bridge/spare_view.h"
#include "browserview/binding.h"
#include "browserview/rpc.h"
#include "core/format.h"
#include "transfer/staging.h"

namespace bridge {

namespace {
constexpr char kInvalidAddress[] = "ungültige Adresse";
constexpr char kSessionPage[] = "/session.html?";
}  // namespace

std::string versionScript(std::string_view appVersion) {
  return core::format("window.veskApp = { version: %q };", appVersion);
}

// `server` has no trailing slash: shell/settings.cpp (withoutTrailingSlashes) strips it, so the
// prefix is the server address and "/session.html?" with one slash.
core::MaybeError checkSessionAddress(std::string_view address, std::string_view server) {
  const std::string prefix = std::string(server) + kSessionPage;
  if (!address.starts_with(prefix)) return core::Error(kInvalidAddress);
  // A window is sent its address as a C string: it would load something else than was checked.
  if (address.find('\0') != std::string_view::npos) return core::Error(kInvalidAddress);
  return std::nullopt;
}

void bindCommon(const std::shared_ptr<browserview::BrowserView>& view, const std::string& server,
                const Program& program) {
  // The functions write files, fill the clipboard and open windows: they are for the service's
  // own pages, not for every page a link or a redirect leads to. A server address without an
  // origin (not an absolute http or https address) matches no document, so then nothing is
  // served; the empty origin is never one of a document.
  // Each call's origin is compared in rpc::Dispatcher::answer (browserview/rpc.cpp); the keys
  // go to the same origin, keys::prepareSessionView (Program::prepareSession).
  view->restrictCallsToOrigin(browserview::rpc::originOf(server).value_or(std::string()));

  view->addStartupScript(versionScript(program.appVersion));

  browserview::bind(
      view, "veskOpenSession", [server, program](const std::string& address) -> core::MaybeError {
        if (core::MaybeError refused = checkSessionAddress(address, server); refused.failed()) {
          return refused;
        }
        // The spare made ahead shows the page at once; otherwise a new window is made. Nobody
        // waits for the window: it lives on its own thread until closed.
        if (takeSpareSession(address, server)) return std::nullopt;
        try {
          std::thread(openSessionWindow, address, server, program).detach();
        } catch (const std::exception& e) {
          return core::Error(e.what());
        }
        return std::nullopt;
      });

  // The view owns its bindings, so they hold it weakly.
  std::weak_ptr<browserview::BrowserView> weakView = view;
  // Posted although it runs on the view's thread already: the title changes before the page's
  // promise settles, since both are queued in that order.
  browserview::bind(view, "veskSetTitle", [weakView](const std::string& title) {
    if (const auto target = weakView.lock()) {
      target->post([weakView, title] {
        if (const auto window = weakView.lock()) window->setTitle(title);
      });
    }
  });
  browserview::bind(view, "veskSaveChunk",
                    [](const std::string& id, const std::string& name, const std::string& data,
                       bool isDir) { return transfer::saveChunk(id, name, data, isDir); });
  browserview::bind(view, "veskSaveDone",
                    [](const std::string& id) { return transfer::saveDone(id).toResult(); });
}

}  // namespace bridge
