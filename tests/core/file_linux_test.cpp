#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/file.h"

namespace {

// A pipe handed over as a file (as a FIFO planted where a file was expected would be) is refused
// by append before it takes a byte, with the error an open of a non-regular file gives.
TEST(FileLinux, AppendRefusesAPipeWithoutWritingToIt) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  core::File writer = core::File::adopt(ends[1], "/planted/pipe");
  const core::MaybeError error = writer.append("data");
  ASSERT_TRUE(error.failed());
  EXPECT_EQ(error->message(), "open /planted/pipe: Invalid argument");
  char byte;
  EXPECT_EQ(::read(ends[0], &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  ::close(ends[0]);
}

}  // namespace
