#pragma once
// Letter case folded the way Windows' file systems compare names, for the staging's names
// (transfer/staging.cpp; table in case_table.inc, made by tools/gen_case_table.py).

#include <string>
#include <string_view>

namespace core {

// The name with each letter in its upper case, the way Windows' file systems compare names (in
// the Basic Multilingual Plane, letter by letter; no normalisation). Two names that give the same
// text here name the same file there. Bytes that are not UTF-8 stay as they are.
std::string foldNameCase(std::string_view name);

}  // namespace core
