#pragma once

#include <chrono>
#include <filesystem>

namespace testing_support {

// Sets the modification time of a file or folder to `age` before now. The standard library
// cannot do this for folders on every system.
void setAge(const std::filesystem::path& path, std::chrono::seconds age);

}  // namespace testing_support
