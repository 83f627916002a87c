#pragma once
// Writing the downloaded program file and hashing it off the receiving thread, so that the
// network, the disk and the hash work at the same time.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"

namespace update {

class OutputFile;
class Sha256;

// The received bytes are copied into buffers of a fixed pool; a thread of its own writes each
// full buffer to the file and then adds it to the hash, in the order received. Memory stays at
// kBuffers * kBufferSize whatever the size of the file: a receiver that gets ahead waits for a
// free buffer.
class DownloadWriter {
 public:
  static constexpr std::size_t kBufferSize = 512 * 1024;
  static constexpr std::size_t kBuffers = 4;

  DownloadWriter(OutputFile& file, Sha256& hash);
  // Waits for the thread; what was still queued is dropped unwritten.
  ~DownloadWriter();
  DownloadWriter(const DownloadWriter&) = delete;
  DownloadWriter& operator=(const DownloadWriter&) = delete;

  // Takes the bytes; false once a write has failed, so that the download stops.
  bool add(std::string_view data);
  // Waits until every byte added is written and hashed; the first write error, if any. The
  // hash is complete only after this.
  core::MaybeError finish();

 private:
  void run();
  // Hands the buffer being filled to the thread.
  void submit();
  void stop();

  OutputFile& file_;
  Sha256& hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<char>> free_;   // under mutex_
  std::deque<std::vector<char>> queued_;  // under mutex_, in the order received
  core::MaybeError error_;                // under mutex_
  bool ending_ = false;                   // under mutex_: nothing more will be queued
  bool abandoned_ = false;                // under mutex_: drop what is queued
  std::vector<char> filling_;             // receiving thread only
  std::thread thread_;
};

}  // namespace update
