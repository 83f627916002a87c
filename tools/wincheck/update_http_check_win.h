#pragma once
// wincheck's checks of the update's WinHTTP client against a loopback server that stays silent.

#include <functional>
#include <string>

namespace wincheck {

// One check's outcome: its name, whether it passed, and what was seen.
using CheckOutcome = std::function<void(const std::string&, bool, const std::string&)>;

void checkUpdateHttp(const CheckOutcome& outcome);

}  // namespace wincheck
