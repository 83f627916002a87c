#include "bridge/bind_common.h"

#include "browserview/binding.h"
#include "core/format.h"
#include "transfer/staging.h"

namespace bridge {

std::string versionScript(std::string_view appVersion) {
  return core::format("window.veskApp = { version: %q };", appVersion);
}

void bindCommon(const std::shared_ptr<browserview::BrowserView>& view,
                const std::string& /*server*/, std::string_view appVersion) {
  view->addStartupScript(versionScript(appVersion));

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
