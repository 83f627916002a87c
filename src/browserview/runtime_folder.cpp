/*
 * Turns what installers registered into the path of a DLL that exists. findRuntimeDll walks the
 * channel table and asks its caller for each channel's registrations, runtimeDllPath builds a
 * candidate path or rejects the registration, and the caller's exists test decides. Nothing is
 * kept between calls.
 */
#include "browserview/runtime_folder.h"

#include <iterator>

#include "core/path.h"

namespace browserview::webview2 {
namespace {

bool isDottedNumber(const std::string& version) {
  if (version.empty() || version.front() == '.' || version.back() == '.') return false;
  char previous = 0;
  for (const char c : version) {
    // Rejects empty parts, as in "1..2"; with the end checks above, ".." cannot pass as a folder
    // name.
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

std::optional<std::string> runtimeDllPath(const RuntimeRegistration& registration,
                                          const Channel& channel, const InstallRoots& roots) {
  if (!isDottedNumber(registration.version) || isAllZero(registration.version)) {
    return std::nullopt;
  }
  std::string location = registration.location;
  if (location.empty()) {
    const std::string& root = registration.perUser ? roots.localAppData : roots.programFilesX86;
    if (root.empty()) return std::nullopt;
    location = core::joinPath({root, channel.installFolder}, '\\');
  }
  return core::joinPath(
      {location, registration.version, "EBWebView", "x64", "EmbeddedBrowserWebView.dll"}, '\\');
}

ChannelOrder channelOrderFrom(std::string_view preference) {
  return preference == "1" ? ChannelOrder::leastStableFirst : ChannelOrder::mostStableFirst;
}

std::optional<FoundRuntime> findRuntimeDll(
    const std::function<std::vector<RuntimeRegistration>(const Channel&)>& registrationsOf,
    const InstallRoots& roots, const std::function<bool(const std::string&)>& exists,
    ChannelOrder order) {
  constexpr std::size_t count = std::size(kChannels);
  for (std::size_t i = 0; i < count; ++i) {
    // With four channels the reversed index runs 3, 2, 1, 0, so Canary comes first.
    const Channel& channel = kChannels[order == ChannelOrder::mostStableFirst ? i : count - 1 - i];
    for (const RuntimeRegistration& registration : registrationsOf(channel)) {
      std::optional<std::string> path = runtimeDllPath(registration, channel, roots);
      // A registration whose file is gone does not end the search; the next one is tried.
      if (path && exists(*path)) return FoundRuntime{*path, registration.version, channel.name};
    }
  }
  return std::nullopt;
}

}  // namespace browserview::webview2
