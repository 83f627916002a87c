#include "shell/settings.h"

#include "core/ascii.h"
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

ConfigPermissions decodeConfigPermissions(std::string_view fileContent) {
  ConfigPermissions permissions;
  core::Result<core::JsonValue> document = core::parseJsonDocument(fileContent);
  if (!document || document->kind != core::JsonValue::Kind::object) return permissions;
  // As for the other keys: the exact key, else one that differs in case only; the last wins.
  const core::JsonValue* list = nullptr;
  for (const bool exact : {true, false}) {
    for (const auto& [key, value] : document->members) {
      if (exact ? key == "permissions" : core::equalsIgnoringAsciiCase(key, "permissions"))
        list = &value;
    }
    if (list != nullptr) break;
  }
  if (list == nullptr || list->kind != core::JsonValue::Kind::array) return permissions;
  for (const core::JsonValue& item : list->items) {
    const std::optional<browserview::Permission> permission =
        item.kind == core::JsonValue::Kind::string ? browserview::permissionNamed(item.text)
                                                   : std::nullopt;
    if (permission) {
      permissions.granted.insert(*permission);
    } else {
      permissions.ignored.push_back(item.kind == core::JsonValue::Kind::string ? item.text
                                                                               : "(kein Text)");
    }
  }
  return permissions;
}

ConfigPermissions loadPermissions(const std::string& settingsFolder) {
  core::Result<std::string> content =
      core::readWholeFile(configPath(settingsFolder), kMaxConfigBytes);
  if (!content) return {};
  return decodeConfigPermissions(*content);
}

}  // namespace shell
