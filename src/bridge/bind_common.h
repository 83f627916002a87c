#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "browserview/browser_view.h"

namespace bridge {

// "window.veskApp = { version: "<appVersion>" };" with the version quoted for a script.
std::string versionScript(std::string_view appVersion);

// Equips a view with what the service's pages may use: the start-up script with the program's
// version and the page functions veskSetTitle, veskSaveChunk and veskSaveDone. Session windows
// (veskOpenSession) are not part of the program yet.
void bindCommon(const std::shared_ptr<browserview::BrowserView>& view, const std::string& server,
                std::string_view appVersion);

}  // namespace bridge
