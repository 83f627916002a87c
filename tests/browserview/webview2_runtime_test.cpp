/*
 * Checks how the WebView2 runtime's DLL is located from registrations, each a folder and a
 * version. One function turns a single registration into a path or rejects it; the other walks a
 * list in order and returns the first path that a caller-supplied check accepts. Because that
 * check is a lambda over a set of strings, no runtime has to be installed.
 */
#include "browserview/webview2_runtime.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace {

using browserview::webview2::findRuntimeDll;
using browserview::webview2::runtimeDllPath;
using browserview::webview2::RuntimeRegistration;

TEST(RuntimeLocation, DllBelowTheRegisteredFolderAndVersion) {
  struct {
    RuntimeRegistration registration;
    // nullopt means the registration is rejected from its strings alone, before any file is looked
    // for. A location that already ends in a backslash must not produce a doubled one.
    std::optional<std::string> dll;
  } cases[] = {
      {{R"(C:\Program Files (x86)\Microsoft\EdgeWebView\Application)", "120.0.2210.144"},
       R"(C:\Program Files (x86)\Microsoft\EdgeWebView\Application\120.0.2210.144\EBWebView\x64\EmbeddedBrowserWebView.dll)"},
      {{R"(C:\Users\t\AppData\Local\Microsoft\EdgeWebView\Application\)", "1.2.3.4"},
       R"(C:\Users\t\AppData\Local\Microsoft\EdgeWebView\Application\1.2.3.4\EBWebView\x64\EmbeddedBrowserWebView.dll)"},
      {{R"(C:\rt)", "7"}, R"(C:\rt\7\EBWebView\x64\EmbeddedBrowserWebView.dll)"},
      // What an uninstall leaves behind, or what names no install.
      {{R"(C:\rt)", ""}, std::nullopt},
      {{R"(C:\rt)", "0.0.0.0"}, std::nullopt},
      {{"", "1.2.3.4"}, std::nullopt},
      // A version is a folder name: nothing that could leave the install folder.
      {{R"(C:\rt)", ".."}, std::nullopt},
      {{R"(C:\rt)", R"(1.2\..\..\x)"}, std::nullopt},
      {{R"(C:\rt)", "1..2"}, std::nullopt},
      {{R"(C:\rt)", "1.2."}, std::nullopt},
      {{R"(C:\rt)", "1.2 beta"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtimeDllPath(c.registration), c.dll)
        << c.registration.location << " " << c.registration.version;
  }
}

TEST(RuntimeLocation, FirstRegistrationWhoseDllExistsWins) {
  const std::string machineDll = R"(C:\m\1.0\EBWebView\x64\EmbeddedBrowserWebView.dll)";
  const std::string userDll = R"(C:\u\2.0\EBWebView\x64\EmbeddedBrowserWebView.dll)";
  // The order is the priority. The first entry gives a well-formed path that is in no file set,
  // the second gives no path at all, and neither may end the search before the last two.
  const std::vector<RuntimeRegistration> registrations = {
      {R"(C:\gone)", "3.0"}, {R"(C:\m)", "0.0.0.0"}, {R"(C:\m)", "1.0"}, {R"(C:\u)", "2.0"}};
  struct {
    // Stands in for the disk: with only userDll present, the search passes over C:\m and returns
    // the 2.0 path.
    std::set<std::string> files;
    std::optional<std::string> found;
  } cases[] = {
      {{machineDll, userDll}, machineDll},
      {{userDll}, userDll},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findRuntimeDll(registrations,
                             [&](const std::string& path) { return c.files.count(path) > 0; }),
              c.found);
  }
}

}  // namespace
