/*
 * Counts `age` back from the file clock's own present time.
 */
#include "file_age.h"

namespace testing_support {

void setAge(const std::filesystem::path& path, std::chrono::seconds age) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

}  // namespace testing_support
