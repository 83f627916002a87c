#pragma once
// When the Windows key hook asks again for the session's lock and disconnect notices after the
// system refused them at start (the session service not up yet answers RPC_S_INVALID_BINDING),
// and what the log says about it. Portable: the hook thread (src/keys/hook_win.cpp) follows it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace keys {

// The pause before the next attempt after `failures` failed ones (1 or more): 250 ms, doubling
// to 8 s, about a minute in all; nullopt once that is over.
std::optional<std::chrono::milliseconds> sessionNoticeRetryPause(int failures);

// The log line once the notices were had after `failures` failed attempts.
std::string sessionNoticesLateLine(int failures);
// The log line when they could not be had at all; `why` is the system's text of the last
// failure.
std::string sessionNoticesRefusedLine(std::string_view why);

}  // namespace keys
