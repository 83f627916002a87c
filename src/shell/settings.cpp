#include "shell/settings.h"

#include "core/file.h"
#include "core/json.h"
#include "core/path.h"

namespace shell {
namespace {

std::string configPath(const std::string& settingsFolder) {
  return core::joinPath({settingsFolder, "config.json"}, pathSeparator());
}

}  // namespace

std::string appDataDir() {
  return core::joinPath({settingsRoot(), "VeskRemote", "Techniker"}, pathSeparator());
}

std::string encodeConfig(std::string_view server) {
  return "{\"server\":" + core::encodeJsonString(server) + "}";
}

std::string decodeConfigServer(std::string_view fileContent) {
  core::Result<core::JsonValue> document = core::parseJsonDocument(fileContent);
  if (!document) return {};
  std::string server;
  if (core::decodeTextFields(*document, {{"server", &server}}).failed()) return {};
  // A NUL cannot travel on to the browser or the operating system: such an address is unusable.
  if (server.find('\0') != std::string::npos) return {};
  return server;
}

// Every server address the program uses goes through here, which the session address check
// relies on (bridge::checkSessionAddress, src/bridge/page_functions.cpp).
std::string withoutTrailingSlashes(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

void storeServer(const std::string& settingsFolder, const std::string& server) {
  (void)core::writeWholeFile(configPath(settingsFolder),
                             encodeConfig(withoutTrailingSlashes(server)), 0600);
}

std::string loadServer(const std::string& settingsFolder, const std::string& defaultServer) {
  std::string server = defaultServer;
  if (core::Result<std::string> content =
          core::readWholeFile(configPath(settingsFolder), kMaxConfigBytes)) {
    if (std::string stored = decodeConfigServer(*content); !stored.empty()) server = stored;
  }
  return withoutTrailingSlashes(std::move(server));
}

}  // namespace shell
