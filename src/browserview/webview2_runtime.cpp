/*
 * Turns registrations into a DLL path by vetting the version text and joining the parts, and
 * leaves the file check to the caller's callback.
 */
#include "browserview/webview2_runtime.h"

#include "core/path.h"

namespace browserview::webview2 {
namespace {

bool isDottedNumber(const std::string& version) {
  if (version.empty() || version.front() == '.' || version.back() == '.') return false;
  char previous = 0;
  for (const char c : version) {
    // Catches "1..2", which the digit test below would let through; with the check of both ends
    // above, no part between dots is empty.
    if (c == '.' && previous == '.') return false;
    if (c != '.' && (c < '0' || c > '9')) return false;
    previous = c;
  }
  return true;
}

bool isAllZero(const std::string& version) {
  return version.find_first_not_of("0.") == std::string::npos;
}

}  // namespace

std::optional<std::string> runtimeDllPath(const RuntimeRegistration& registration) {
  if (registration.location.empty() || !isDottedNumber(registration.version) ||
      isAllZero(registration.version)) {
    return std::nullopt;
  }
  return core::joinPath({registration.location, registration.version, "EBWebView", "x64",
                         "EmbeddedBrowserWebView.dll"},
                        '\\');
}

std::optional<std::string> findRuntimeDll(const std::vector<RuntimeRegistration>& registrations,
                                          const std::function<bool(const std::string&)>& exists) {
  for (const RuntimeRegistration& registration : registrations) {
    std::optional<std::string> path = runtimeDllPath(registration);
    // A refused registration has no path to dereference, so it is skipped without calling exists.
    if (path && exists(*path)) return path;
  }
  return std::nullopt;
}

}  // namespace browserview::webview2
