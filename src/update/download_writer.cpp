/*
 * Moves received bytes between two threads through a fixed set of buffers: the caller fills one,
 * the worker writes and hashes it, and the emptied buffer goes back for reuse. One mutex guards
 * both lists, the flags and the error; one condition variable signals changes in both directions.
 * finish() lets the worker drain the queue before joining it, while stop() makes it leave without
 * taking another buffer. The file and the hash are held by reference and must outlive the thread.
 */
#include "update/download_writer.h"

#include <algorithm>
#include <utility>

#include "update/self_update.h"

namespace update {

DownloadWriter::DownloadWriter(OutputFile& file, Sha256& hash) : file_(file), hash_(hash) {
  for (std::size_t i = 0; i < kBuffers; ++i) {
    std::vector<char> buffer;
    buffer.reserve(kBufferSize);
    free_.push_back(std::move(buffer));
  }
  filling_ = std::move(free_.back());
  free_.pop_back();
  // Started last, because run() uses the pool at once.
  thread_ = std::thread([this] { run(); });
}

DownloadWriter::~DownloadWriter() { stop(); }

void DownloadWriter::stop() {
  // After finish() the thread is already joined, so the destructor has nothing left to do.
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    abandoned_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool DownloadWriter::add(std::string_view data) {
  while (!data.empty()) {
    // A full buffer is handed over only when more bytes follow: 1200 KiB in one call submits two
    // buffers of 512 KiB and leaves 176 KiB for finish().
    if (filling_.size() == kBufferSize) {
      submit();
      if (filling_.capacity() == 0) return false;  // a write failed
    }
    const std::size_t piece = std::min(kBufferSize - filling_.size(), data.size());
    filling_.insert(filling_.end(), data.data(), data.data() + piece);
    data.remove_prefix(piece);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return !error_.failed();
}

void DownloadWriter::submit() {
  std::unique_lock<std::mutex> lock(mutex_);
  queued_.push_back(std::move(filling_));
  // Capacity 0 is how add() recognises that no new buffer came; pooled buffers keep theirs through
  // clear().
  filling_ = {};
  changed_.notify_all();
  changed_.wait(lock, [this] { return !free_.empty() || error_.failed(); });
  if (error_.failed()) return;
  filling_ = std::move(free_.back());
  free_.pop_back();
}

core::MaybeError DownloadWriter::finish() {
  if (!thread_.joinable()) return error_;
  if (!filling_.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(std::move(filling_));
    filling_ = {};
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
  return error_;
}

void DownloadWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queued_.empty() || ending_; });
    if (abandoned_ || queued_.empty()) return;
    std::vector<char> buffer = std::move(queued_.front());
    queued_.pop_front();
    const bool failed = error_.failed();
    // Writing and hashing run unlocked, so the receiver can go on queueing meanwhile.
    lock.unlock();
    // After a failed write nothing more is written or hashed; the buffers still come back, so
    // the receiver never waits for one in vain.
    core::MaybeError error;
    if (!failed) {
      const std::string_view bytes(buffer.data(), buffer.size());
      error = file_.write(bytes);
      if (!error.failed()) hash_.add(bytes);
    }
    buffer.clear();
    lock.lock();
    if (error.failed() && !error_.failed()) error_ = std::move(error);
    free_.push_back(std::move(buffer));
    changed_.notify_all();
  }
}

}  // namespace update
