#pragma once
// Base64 decoding: the chunks pages send (transfer/staging.cpp), the update key and the version
// document's signature.

#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// Standard Base64 (the alphabet with '+' and '/', '=' padding required). Carriage returns and
// line feeds are skipped wherever they stand; the unused low bits of the last group may be set.
// A failure reads "illegal base64 data at input byte N" with the zero-based position N in the
// text as given, counting the skipped line breaks too.
Result<std::string> decodeBase64(std::string_view text);

}  // namespace core
