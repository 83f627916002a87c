#pragma once
// wincheck's checks of the program's own key capture: its hook and key rules with a session
// window registered as the program registers one.

#include <functional>
#include <string>

namespace wincheck {

// The report's three kinds of line, and whether this is Wine.
struct KeyCheckReport {
  std::function<void(const std::string& name, bool passed, const std::string& detail)> check;
  std::function<void(const std::string& name, const std::string& reason)> skip;
  std::function<void(const std::string& text)> line;
  bool underWine = false;
  std::string logPath;  // wincheck's log, where the program's host writes its lines
};

void checkSessionKeys(const KeyCheckReport& report);

}  // namespace wincheck
