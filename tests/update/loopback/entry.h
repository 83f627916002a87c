#pragma once
// The test programs' portable main: the arguments as UTF-8, the program name first.

#include <string>
#include <vector>

int programMain(const std::vector<std::string>& args);
