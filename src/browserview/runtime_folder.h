#pragma once
// Where an installed browser runtime's DLL lies, decided from what its installers registered.
// The portable part of the Windows host's loader, webview2/webview2_loader_win.h, so a Linux test
// reaches every rule.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace browserview::webview2 {

// One release channel: its installer's client id below Software\Microsoft\EdgeUpdate\Clients
// and the folder it installs into below Program Files (x86) or the user's local application
// data when its registration names no folder.
struct Channel {
  const char* name;
  const wchar_t* clientKey;
  const char* installFolder;
};

// The order the platform's own loader searches: the runtime itself, then the browser's
// preview channels from the most to the least stable.
inline constexpr Channel kChannels[] = {
    {"WebView2",
     L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
     "Microsoft\\EdgeWebView\\Application"},
    {"Beta", L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
     "Microsoft\\Edge Beta\\Application"},
    {"Dev", L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
     "Microsoft\\Edge Dev\\Application"},
    {"Canary", L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
     "Microsoft\\Edge SxS\\Application"},
};

// One registration: the install folder ("location", empty when the value is missing), the
// installed version ("pv") and whether it is the user's own install or a machine-wide one.
struct RuntimeRegistration {
  std::string location;
  std::string version;
  bool perUser = false;
};

// The folders a registration without "location" installs below.
struct InstallRoots {
  std::string programFilesX86;
  std::string localAppData;
};

// The runtime DLL below a registration: <location>\<version>\EBWebView\x64\<dll>, where a
// missing location is the channel's standard folder (below Program Files (x86) for a machine
// install, below the local application data for the user's). Null for a registration that names
// no install: no folder to be had, or no version ("" or "0.0.0.0" is left behind by an
// uninstall), or a version that is not a plain dotted number (it becomes a folder name, so it
// must not climb out of the install folder).
std::optional<std::string> runtimeDllPath(const RuntimeRegistration& registration,
                                          const Channel& channel, const InstallRoots& roots);

struct FoundRuntime {
  std::string dll;
  std::string version;
  std::string channel;
};

// In which order the channels are searched.
enum class ChannelOrder { mostStableFirst, leastStableFirst };

// The order WEBVIEW2_RELEASE_CHANNEL_PREFERENCE asks for (its value, empty when unset): "1"
// reverses the search, anything else leaves the default order, as the platform's own loader
// does.
ChannelOrder channelOrderFrom(std::string_view preference);

// The DLL of the first registration whose file exists: channel by channel in kChannels order
// (reversed for leastStableFirst), within a channel in the order registrationsOf gives
// (machine-wide installs first, then the user's own).
std::optional<FoundRuntime> findRuntimeDll(
    const std::function<std::vector<RuntimeRegistration>(const Channel&)>& registrationsOf,
    const InstallRoots& roots, const std::function<bool(const std::string&)>& exists,
    ChannelOrder order = ChannelOrder::mostStableFirst);

}  // namespace browserview::webview2
