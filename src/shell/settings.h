#pragma once
// The settings folder and config.json (read and written in settings.cpp). Platform files:
// settings_linux.cpp, settings_win.cpp (the folder's place and its checks).

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "browserview/page_requests.h"
#include "core/error.h"

namespace shell {

// The settings folder: <root>/VeskRemote/Techniker, computed from the environment each time.
std::string appDataDir();

// The bytes of config.json for a server address.
std::string encodeConfig(std::string_view server);
// The server address a config.json holds, or empty when the file gives none or is not usable.
std::string decodeConfigServer(std::string_view fileContent);

// config.json with `server` stored in it and every other member as it was (an unusable file
// gives one of the server alone).
std::string configWithServer(std::string_view fileContent, std::string_view server);

// The origins config.json lists under "origins" (an array of "scheme://host[:port]"), each in
// rpc::originOf form; none when it lists none. `invalid` gets each entry that is no such origin.
std::vector<std::string> decodeConfigOrigins(std::string_view fileContent,
                                             std::vector<std::string>* invalid = nullptr);

// Removes every trailing "/".
std::string withoutTrailingSlashes(std::string address);

// config.json is read up to this size; a longer one is not usable.
inline constexpr std::size_t kMaxConfigBytes = 64 * 1024;

// Stores the address in config.json (trailing "/" removed); errors are ignored.
void storeServer(const std::string& settingsFolder, const std::string& server);
// The server base address: the stored one, else the built-in default; no trailing "/".
std::string loadServer(const std::string& settingsFolder, const std::string& defaultServer);
// The other origins whose pages the windows may show (decodeConfigOrigins); an invalid entry is
// left out with one log line.
std::vector<std::string> loadOrigins(const std::string& settingsFolder);

// config.json's "permissions": an array of names (browserview::permissionNamed) of what the
// server's pages may ask beyond what the console uses, e.g. ["camera", "microphone"]. Names the
// program does not know and values that are no text are left out and listed in `ignored`; a
// file without the key, or one not usable, grants nothing more.
struct ConfigPermissions {
  std::set<browserview::Permission> granted;
  std::vector<std::string> ignored;
};
ConfigPermissions decodeConfigPermissions(std::string_view fileContent);
ConfigPermissions loadPermissions(const std::string& settingsFolder);

// Supplied by the platform file.
std::string settingsRoot();
// Whether the existing settings folder may hold the log and the settings: a real folder (no
// link), the user's own and closed to other users' writes. Where it is the user's own but open,
// it is closed first. An error says why the folder is not used.
core::MaybeError secureSettingsFolder(const std::string& folder);
char pathSeparator();

}  // namespace shell
