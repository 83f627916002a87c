#include "update/download_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "update/self_update.h"

namespace update {
namespace {

constexpr std::size_t kInFlight = DownloadWriter::kBuffers * DownloadWriter::kBufferSize;

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : text) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return text;
}

std::string sha256Of(std::string_view data) {
  const std::unique_ptr<Sha256> hash = newPlatformSha256();
  hash->add(data);
  return hexDigest(hash->finish().value());
}

// A file in memory that can fail at a given write and be slow; it also records how far the
// receiver had got ahead of it at each write.
class RecordingFile : public OutputFile {
 public:
  std::string content;
  int failAt = -1;  // the index of the write that fails
  std::chrono::microseconds pause{0};
  const std::atomic<std::size_t>* received = nullptr;
  std::size_t mostAhead = 0;
  std::thread::id writer;
  int writes = 0;

  MaybeError write(std::string_view data) override {
    writer = std::this_thread::get_id();
    if (writes++ == failAt) return Error("write /app/vesktech.new: No space left on device");
    std::this_thread::sleep_for(pause);
    if (received != nullptr) mostAhead = std::max(mostAhead, *received - content.size());
    content.append(data);
    return std::nullopt;
  }
  MaybeError flush() override { return std::nullopt; }
  void close() override {}
  MaybeError moveTo(const std::string&) override { return Error("not here"); }
};

TEST(DownloadWriter, WritesAndHashesEveryByteInOrderOffTheReceivingThread) {
  const std::string body = pattern(3 * DownloadWriter::kBufferSize + 12345);
  // Pieces smaller than, equal to and larger than a buffer, and empty ones.
  const std::size_t pieces[] = {
      1, 0, 4095, DownloadWriter::kBufferSize, 2 * DownloadWriter::kBufferSize + 7, 0, 100000};
  RecordingFile file;
  const std::unique_ptr<Sha256> hash = newPlatformSha256();
  {
    DownloadWriter writer(file, *hash);
    std::size_t at = 0;
    for (std::size_t i = 0; at < body.size(); ++i) {
      const std::size_t size = std::min(pieces[i % std::size(pieces)], body.size() - at);
      ASSERT_TRUE(writer.add(std::string_view(body).substr(at, size)));
      at += size;
    }
    EXPECT_FALSE(writer.finish().failed());
  }
  EXPECT_TRUE(file.content == body);
  EXPECT_EQ(hexDigest(hash->finish().value()), sha256Of(body));
  EXPECT_NE(file.writer, std::this_thread::get_id());
}

TEST(DownloadWriter, AFailedWriteStopsTheReceiverAndNothingAfterItIsWrittenOrHashed) {
  const std::string body = pattern(10 * DownloadWriter::kBufferSize);
  for (const int failAt : {0, 1, 5}) {
    SCOPED_TRACE(failAt);
    RecordingFile file;
    file.failAt = failAt;
    const std::unique_ptr<Sha256> hash = newPlatformSha256();
    DownloadWriter writer(file, *hash);
    bool refused = false;
    for (std::size_t at = 0; at < body.size() && !refused; at += 65536) {
      refused = !writer.add(std::string_view(body).substr(at, 65536));
    }
    const MaybeError error = writer.finish();
    ASSERT_TRUE(error.failed());
    EXPECT_EQ(error->message(), "write /app/vesktech.new: No space left on device");
    EXPECT_TRUE(refused || failAt == 5);  // the last buffers may all be taken before it fails
    EXPECT_EQ(file.writes, failAt + 1);
    // The hash holds exactly what was written before the failure.
    EXPECT_EQ(file.content.size(), failAt * DownloadWriter::kBufferSize);
    EXPECT_EQ(hexDigest(hash->finish().value()), sha256Of(file.content));
  }
}

TEST(DownloadWriter, AReceiverAheadOfASlowDiskWaitsWithAFixedNumberOfBuffers) {
  const std::string piece = pattern(300000);
  RecordingFile file;
  file.pause = std::chrono::milliseconds(2);
  std::atomic<std::size_t> received{0};
  file.received = &received;
  const std::unique_ptr<Sha256> hash = newPlatformSha256();
  DownloadWriter writer(file, *hash);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(writer.add(piece));
    received += piece.size();
  }
  EXPECT_FALSE(writer.finish().failed());
  EXPECT_EQ(file.content.size(), 100 * piece.size());
  // Held back: what was received and not yet written fits the buffers (and one piece arriving).
  EXPECT_GT(file.mostAhead, 0u);
  EXPECT_LE(file.mostAhead, kInFlight + piece.size());
}

TEST(DownloadWriter, DroppedWithoutFinishingEndsItsThread) {
  RecordingFile file;
  file.pause = std::chrono::milliseconds(20);
  const std::unique_ptr<Sha256> hash = newPlatformSha256();
  {
    DownloadWriter writer(file, *hash);
    const std::string body = pattern(3 * DownloadWriter::kBufferSize);
    ASSERT_TRUE(writer.add(body));
  }
  // Whatever was queued when it was dropped is not written later.
  const int writes = file.writes;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(file.writes, writes);
  EXPECT_LE(file.writes, 2);
}

}  // namespace
}  // namespace update
