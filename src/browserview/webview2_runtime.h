#pragma once
// Where an installed browser runtime's DLL lies, decided from what its installer registered.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace browserview::webview2 {

// One registration: the install folder ("location") and the installed version ("pv").
struct RuntimeRegistration {
  std::string location;
  std::string version;
};

// The runtime DLL below a registration: <location>\<version>\EBWebView\x64\<dll>. Null for a
// registration that names no install: an empty folder, or no version ("" or "0.0.0.0" is left
// behind by an uninstall), or a version that is not a plain dotted number (it becomes a folder
// name, so it must not climb out of the install folder).
std::optional<std::string> runtimeDllPath(const RuntimeRegistration& registration);

// The DLL of the first registration whose file exists, in the order given (machine-wide
// installs first, then the user's own).
std::optional<std::string> findRuntimeDll(const std::vector<RuntimeRegistration>& registrations,
                                          const std::function<bool(const std::string&)>& exists);

}  // namespace browserview::webview2
