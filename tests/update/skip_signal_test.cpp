#include "update/skip_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "update/progress.h"

namespace update {
namespace {

class CountingWaker : public SkipWaker {
 public:
  void wake() override { ++wakes; }
  std::atomic<int> wakes{0};
};

TEST(SkipSignal, WakesWhoIsRegisteredOnceAndALateRegistrationAtOnce) {
  SkipSignal signal;
  CountingWaker early;
  CountingWaker gone;
  CountingWaker late;
  const SkipSignal::Registration earlyRegistration(&signal, early);
  { const SkipSignal::Registration dropped(&signal, gone); }
  EXPECT_FALSE(signal.raised());
  EXPECT_EQ(early.wakes, 0);

  std::thread([&signal] { signal.raise(); }).join();
  signal.raise();  // a second press changes nothing
  EXPECT_TRUE(signal.raised());
  EXPECT_EQ(early.wakes, 1);
  EXPECT_EQ(gone.wakes, 0);

  // Registered after the skip: woken at once, so a wait begun after the skip ends too.
  const SkipSignal::Registration lateRegistration(&signal, late);
  EXPECT_EQ(late.wakes, 1);
  // Without a signal nothing is ever woken.
  const SkipSignal::Registration none(nullptr, late);
  EXPECT_EQ(late.wakes, 1);
}

TEST(SkipSignal, TheProgressWindowsSkipWakesTheTransfer) {
  UpdateProgress progress;
  CountingWaker transfer;
  const SkipSignal::Registration registration(&progress.skipSignal(), transfer);
  EXPECT_FALSE(progress.skipped());
  progress.skip();
  EXPECT_TRUE(progress.skipped());
  EXPECT_EQ(transfer.wakes, 1);
}

}  // namespace
}  // namespace update
