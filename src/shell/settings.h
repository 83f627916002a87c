#pragma once

#include <string>
#include <string_view>

namespace shell {

// The settings folder: <root>/VeskRemote/Techniker, computed from the environment each time.
std::string appDataDir();

// The bytes of config.json for a server address.
std::string encodeConfig(std::string_view server);
// The server address a config.json holds, or empty when the file gives none or is not usable.
std::string decodeConfigServer(std::string_view fileContent);

// Removes every trailing "/".
std::string withoutTrailingSlashes(std::string address);

// Stores the address in config.json (trailing "/" removed); errors are ignored.
void storeServer(const std::string& settingsFolder, const std::string& server);
// The server base address: the stored one, else the built-in default; no trailing "/".
std::string loadServer(const std::string& settingsFolder, const std::string& defaultServer);

// Supplied by the platform file.
std::string settingsRoot();
char pathSeparator();

}  // namespace shell
