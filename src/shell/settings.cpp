#include "shell/settings.h"

#include <optional>

#include "browserview/rpc.h"
#include "core/ascii.h"
#include "core/file.h"
#include "core/json.h"
#include "core/log.h"
#include "core/path.h"

namespace shell {
namespace {

std::string configPath(const std::string& settingsFolder) {
  return core::joinPath({settingsFolder, "config.json"}, pathSeparator());
}

// A value as JSON text again: numbers as they were written, strings re-encoded.
void appendJson(std::string& out, const core::JsonValue& value) {
  using Kind = core::JsonValue::Kind;
  switch (value.kind) {
    case Kind::null:
      out += "null";
      return;
    case Kind::boolean:
      out += value.boolean ? "true" : "false";
      return;
    case Kind::number:
      out += value.text;
      return;
    case Kind::string:
      out += core::encodeJsonString(value.text);
      return;
    case Kind::array:
      out += '[';
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        appendJson(out, value.items[i]);
      }
      out += ']';
      return;
    case Kind::object:
      out += '{';
      for (std::size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out += ',';
        out += core::encodeJsonString(value.members[i].first);
        out += ':';
        appendJson(out, value.members[i].second);
      }
      out += '}';
      return;
  }
}

// An entry of "origins": an origin and nothing more (a "/" after it aside).
std::optional<std::string> listedOrigin(std::string_view entry) {
  std::optional<std::string> origin = browserview::rpc::originOf(entry);
  if (!origin) return std::nullopt;
  const std::size_t authority = entry.find("://") + 3;
  const std::size_t rest = entry.find_first_of("/\\?#@", authority);
  if (rest != std::string_view::npos && entry.substr(rest) != "/") return std::nullopt;
  return origin;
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

std::string configWithServer(std::string_view fileContent, std::string_view server) {
  core::Result<core::JsonValue> document = core::parseJsonDocument(fileContent);
  if (!document || document->kind != core::JsonValue::Kind::object) return encodeConfig(server);
  core::JsonValue stored;
  stored.kind = core::JsonValue::Kind::string;
  stored.text = std::string(server);
  // Every member the reader would take for the server (decodeTextFields matches any case).
  bool replaced = false;
  for (auto& [key, value] : document->members) {
    if (core::equalsIgnoringAsciiCase(key, "server")) {
      value = stored;
      replaced = true;
    }
  }
  if (!replaced) document->members.emplace_back("server", stored);
  std::string out;
  appendJson(out, *document);
  return out;
}

std::vector<std::string> decodeConfigOrigins(std::string_view fileContent,
                                             std::vector<std::string>* invalid) {
  std::vector<std::string> origins;
  core::Result<core::JsonValue> document = core::parseJsonDocument(fileContent);
  if (!document || document->kind != core::JsonValue::Kind::object) return origins;
  // Like the server: the last member of the name in any case counts.
  const core::JsonValue* listed = nullptr;
  for (const auto& [key, value] : document->members) {
    if (core::equalsIgnoringAsciiCase(key, "origins") && value.kind != core::JsonValue::Kind::null)
      listed = &value;
  }
  if (listed == nullptr) return origins;
  if (listed->kind != core::JsonValue::Kind::array) {
    if (invalid != nullptr) invalid->push_back("origins");
    return origins;
  }
  for (const core::JsonValue& item : listed->items) {
    std::optional<std::string> origin;
    if (item.kind == core::JsonValue::Kind::string) origin = listedOrigin(item.text);
    if (origin) {
      origins.push_back(*origin);
    } else if (invalid != nullptr) {
      std::string shown;
      appendJson(shown, item);
      invalid->push_back(std::move(shown));
    }
  }
  return origins;
}

void storeServer(const std::string& settingsFolder, const std::string& server) {
  const std::string path = configPath(settingsFolder);
  const core::Result<std::string> content = core::readWholeFile(path, kMaxConfigBytes);
  const std::string address = withoutTrailingSlashes(server);
  (void)core::writeWholeFile(
      path, content ? configWithServer(*content, address) : encodeConfig(address), 0600);
}

std::vector<std::string> loadOrigins(const std::string& settingsFolder) {
  const core::Result<std::string> content =
      core::readWholeFile(configPath(settingsFolder), kMaxConfigBytes);
  if (!content) return {};
  std::vector<std::string> invalid;
  std::vector<std::string> origins = decodeConfigOrigins(*content, &invalid);
  for (const std::string& entry : invalid)
    core::logf("config.json: \"origins\" enthält keinen Ursprung: %q", entry);
  return origins;
}

std::string loadServer(const std::string& settingsFolder, const std::string& defaultServer) {
  std::string server = defaultServer;
  if (core::Result<std::string> content =
          core::readWholeFile(configPath(settingsFolder), kMaxConfigBytes)) {
    // Empty means nothing stored: a file holding {"server":""} keeps the default.
    if (std::string stored = decodeConfigServer(*content); !stored.empty()) server = stored;
  }
  // Trimmed again because the default, or a file changed by hand, may end in "/"; runStartup
  // appends "/konsole" and would otherwise double the slash.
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
