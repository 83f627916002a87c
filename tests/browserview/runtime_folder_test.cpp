/*
 * Checks how the path of the runtime DLL is derived from a registration, and which DLL a search
 * picks when several are registered. Nothing depends on the machine running the tests:
 * registrations come from literal tables, and a set of paths stands in for the disk. The first
 * tests call runtimeDllPath directly. The later ones go through the find helper, which hands
 * findRuntimeDll one callback for a channel's registrations and one for whether a file exists.
 */
#include "browserview/runtime_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using browserview::webview2::Channel;
using browserview::webview2::findRuntimeDll;
using browserview::webview2::FoundRuntime;
using browserview::webview2::InstallRoots;
using browserview::webview2::kChannels;
using browserview::webview2::runtimeDllPath;
using browserview::webview2::RuntimeRegistration;

// Machine-wide root first, per-user root second. They matter only for registrations with an empty
// location, and the folders need not exist because the paths are only compared as text.
const InstallRoots kRoots = {R"(C:\Program Files (x86))", R"(C:\Users\t\AppData\Local)"};
// Relies on the stable channel being the first entry of kChannels; the expected paths with
// EdgeWebView below fail if that order changes.
const Channel& kStable = kChannels[0];

TEST(RuntimeLocation, DllBelowTheRegisteredFolderAndVersion) {
  struct {
    // Location, version, then whether the install is per-user. Rows that omit the third value
    // expect the machine-wide root.
    RuntimeRegistration registration;
    // nullopt means the registration yields no path at all, which differs from a path whose file
    // is missing. The second row's location ends in a backslash, yet its expected path has just
    // one separator before 1.2.3.4.
    std::optional<std::string> dll;
  } cases[] = {
      {{R"(C:\Program Files (x86)\Microsoft\EdgeWebView\Application)", "120.0.2210.144"},
       R"(C:\Program Files (x86)\Microsoft\EdgeWebView\Application\120.0.2210.144\EBWebView\x64\EmbeddedBrowserWebView.dll)"},
      {{R"(C:\Users\t\AppData\Local\Microsoft\EdgeWebView\Application\)", "1.2.3.4", true},
       R"(C:\Users\t\AppData\Local\Microsoft\EdgeWebView\Application\1.2.3.4\EBWebView\x64\EmbeddedBrowserWebView.dll)"},
      {{R"(C:\rt)", "7"}, R"(C:\rt\7\EBWebView\x64\EmbeddedBrowserWebView.dll)"},
      // No "location": the standard folder of the install's scope.
      {{"", "1.2.3.4"},
       R"(C:\Program Files (x86)\Microsoft\EdgeWebView\Application\1.2.3.4\EBWebView\x64\EmbeddedBrowserWebView.dll)"},
      {{"", "1.2.3.4", true},
       R"(C:\Users\t\AppData\Local\Microsoft\EdgeWebView\Application\1.2.3.4\EBWebView\x64\EmbeddedBrowserWebView.dll)"},
      // What an uninstall leaves behind, or what names no install.
      {{R"(C:\rt)", ""}, std::nullopt},
      {{R"(C:\rt)", "0.0.0.0"}, std::nullopt},
      {{"", ""}, std::nullopt},
      // A version is a folder name: nothing that could leave the install folder.
      {{R"(C:\rt)", ".."}, std::nullopt},
      {{R"(C:\rt)", R"(1.2\..\..\x)"}, std::nullopt},
      {{R"(C:\rt)", "1..2"}, std::nullopt},
      {{R"(C:\rt)", "1.2."}, std::nullopt},
      {{R"(C:\rt)", "1.2 beta"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtimeDllPath(c.registration, kStable, kRoots), c.dll)
        << c.registration.location << " " << c.registration.version;
  }
}

TEST(RuntimeLocation, WithoutLocationAndWithoutAKnownRootThereIsNoDll) {
  // An empty root is not replaced by the other scope's root: a per-user registration with only
  // Program Files known gives nullopt, and the reverse case below does too.
  EXPECT_EQ(runtimeDllPath({"", "1.2.3.4", true}, kStable, {R"(C:\Program Files (x86))", ""}),
            std::nullopt);
  EXPECT_EQ(runtimeDllPath({"", "1.2.3.4", false}, kStable, {"", R"(C:\Users\t\AppData\Local)"}),
            std::nullopt);
}

TEST(RuntimeLocation, PreviewChannelsInstallIntoTheirOwnFolders) {
  std::map<std::string, std::string> folders;
  for (const Channel& channel : kChannels) {
    // The empty location forces the path to be built from the channel's own folder, so a shared
    // folder would show up in the comparison below.
    folders[channel.name] = *runtimeDllPath({"", "5.0", true}, channel, kRoots);
  }
  const std::string local = R"(C:\Users\t\AppData\Local\Microsoft\)";
  const std::string tail = R"(\Application\5.0\EBWebView\x64\EmbeddedBrowserWebView.dll)";
  // Comparing the whole map also pins the set of channels: one added to kChannels fails here until
  // its folder is listed.
  EXPECT_EQ(folders, (std::map<std::string, std::string>{{"WebView2", local + "EdgeWebView" + tail},
                                                         {"Beta", local + "Edge Beta" + tail},
                                                         {"Dev", local + "Edge Dev" + tail},
                                                         {"Canary", local + "Edge SxS" + tail}}));
}

// Registrations per channel name, for findRuntimeDll.
using Installs = std::map<std::string, std::vector<RuntimeRegistration>>;

// Runs the search over in-memory data. The order defaults to stable first, so only tests about the
// preference need to pass one.
std::optional<FoundRuntime> find(const Installs& installs, const std::set<std::string>& files,
                                 browserview::webview2::ChannelOrder order =
                                     browserview::webview2::ChannelOrder::mostStableFirst) {
  return findRuntimeDll(
      [&](const Channel& channel) {
        const auto found = installs.find(channel.name);
        // A channel absent from the map counts as having no registrations, so tests list only the
        // channels they care about.
        return found == installs.end() ? std::vector<RuntimeRegistration>() : found->second;
      },
      kRoots, [&](const std::string& path) { return files.count(path) > 0; }, order);
}

// Spells out the expected path without calling runtimeDllPath, so an error there can't cancel
// itself out. It adds the separator itself, so location must not end in a backslash.
std::string dllOf(const std::string& location, const std::string& version) {
  return location + "\\" + version + R"(\EBWebView\x64\EmbeddedBrowserWebView.dll)";
}

TEST(RuntimeLocation, FirstRegistrationWhoseDllExistsWinsStableBeforePreviewChannels) {
  const std::string machine = dllOf(R"(C:\m)", "1.0");
  const std::string user = dllOf(R"(C:\u)", "2.0");
  const std::string beta = dllOf(R"(C:\beta)", "3.0");
  // Canary is registered without a location, so its DLL is expected below the per-user root.
  const std::string canary =
      dllOf(R"(C:\Users\t\AppData\Local\Microsoft\Edge SxS\Application)", "4.0");
  const Installs installs = {{"WebView2",
                              {{R"(C:\gone)", "3.0"},
                               {R"(C:\m)", "0.0.0.0"},
                               {R"(C:\m)", "1.0"},
                               {R"(C:\u)", "2.0", true}}},
                             {"Beta", {{R"(C:\beta)", "3.0"}}},
                             {"Canary", {{"", "4.0", true}}}};
  struct {
    std::set<std::string> files;
    std::optional<std::string> dll;
    std::string channel;
  } cases[] = {
      {{machine, user, beta, canary}, machine, "WebView2"},
      {{user, beta}, user, "WebView2"},
      {{beta, canary}, beta, "Beta"},
      {{canary}, canary, "Canary"},
      {{}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const std::optional<FoundRuntime> found = find(installs, c.files);
    // ASSERT rather than EXPECT: a mismatch ends the test before either optional is dereferenced
    // below.
    ASSERT_EQ(found.has_value(), c.dll.has_value()) << c.channel;
    if (!found) continue;
    EXPECT_EQ(found->dll, *c.dll);
    EXPECT_EQ(found->channel, c.channel);
  }
  // The version reported is that of the winning registration, not of the first one listed for the
  // stable channel that was skipped.
  EXPECT_EQ(find(installs, {beta})->version, "3.0");
}

TEST(RuntimeLocation, ReleaseChannelPreferenceOfOneSearchesTheLeastStableChannelFirst) {
  using browserview::webview2::ChannelOrder;
  using browserview::webview2::channelOrderFrom;
  const std::string stable = dllOf(R"(C:\m)", "1.0");
  const std::string beta = dllOf(R"(C:\beta)", "3.0");
  const std::string dev = dllOf(R"(C:\dev)", "5.0");
  const Installs installs = {{"WebView2", {{R"(C:\m)", "1.0"}}},
                             {"Beta", {{R"(C:\beta)", "3.0"}}},
                             {"Dev", {{R"(C:\dev)", "5.0"}}}};
  struct {
    // Only the exact text "1" reverses the order. Empty, padded or other values, such as " 1" and
    // "2", keep stable first.
    const char* preference;
    // Under "1", removing dev moves the choice to Beta, and removing beta as well moves it to
    // WebView2: the preference changes the order of the search but excludes no channel.
    std::set<std::string> files;
    std::string channel;
  } cases[] = {
      {"", {stable, beta, dev}, "WebView2"},
      {"0", {stable, beta, dev}, "WebView2"},
      {"1", {stable, beta, dev}, "Dev"},
      {"1", {stable, beta}, "Beta"},
      {"1", {stable}, "WebView2"},
      {" 1", {stable, beta, dev}, "WebView2"},
      {"true", {stable, beta, dev}, "WebView2"},
      {"2", {stable, beta, dev}, "WebView2"},
  };
  for (const auto& c : cases) {
    // Several rows share the same files and expected channel, so the trace names the failing one;
    // the quotes make an empty value or a leading space visible.
    SCOPED_TRACE(std::string("preference \"") + c.preference + "\"");
    const std::optional<FoundRuntime> found =
        find(installs, c.files, channelOrderFrom(c.preference));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->channel, c.channel);
  }
  // Checks the parsed value itself, where the rows above see it only through the channel chosen.
  EXPECT_EQ(channelOrderFrom("1"), ChannelOrder::leastStableFirst);
}

}  // namespace
