#include "platform/late_folder_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A flush that notes how many changes were owed when it began.
struct Flushes {
  std::mutex mutex;
  std::vector<int> owed_at_begin;
  std::atomic<int> owed = 0;
  int error = 0;
  int Flush() {
    std::lock_guard lock(mutex);
    owed_at_begin.push_back(owed);
    return error;
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return owed_at_begin.size();
  }
};

// Changes from several threads share flushes, nobody who owes waits, and a settling caller
// returns only once a flush began after all it owed.
TEST(LateFolderSync, ChangesShareAFlushAndSettleWaitsForOneBegunAfterThem) {
  Flushes flushes;
  LateFolderSync sync([&] { return flushes.Flush(); }, 1h, {});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        ++flushes.owed;
        sync.Owe();  // with an hour's delay, a wait here would never end
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(flushes.Count(), 0u) << "the delay is not over and nobody settled";
  sync.Settle();
  ASSERT_EQ(flushes.Count(), 1u) << "200 changes, one flush";
  EXPECT_EQ(flushes.owed_at_begin[0], 200);
  sync.Settle();
  EXPECT_EQ(flushes.Count(), 1u) << "nothing owed since: no further flush";
}

TEST(LateFolderSync, AChangeIsFlushedAfterTheDelayWithoutAnyoneAsking) {
  Flushes flushes;
  LateFolderSync sync([&] { return flushes.Flush(); }, 20ms, {});
  sync.Owe();
  for (int i = 0; i < 500 && flushes.Count() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(flushes.Count(), 1u);
}

TEST(LateFolderSync, TheEndFlushesWhatIsOwed) {
  Flushes flushes;
  {
    LateFolderSync sync([&] { return flushes.Flush(); }, 1h, {});
    sync.Owe();
  }
  EXPECT_EQ(flushes.Count(), 1u) << "a change owed at the end is flushed, not dropped";
  {
    LateFolderSync sync([&] { return flushes.Flush(); }, 1h, {});
  }
  EXPECT_EQ(flushes.Count(), 1u) << "nothing owed: no flush";
}

// A failure is told, with the changes it was to make durable, and a later change gets a
// flush of its own.
TEST(LateFolderSync, AFailedFlushIsToldWithTheChangesItCovered) {
  Flushes flushes;
  flushes.error = ENOSPC;
  std::mutex mutex;
  std::vector<std::pair<int, std::size_t>> told;
  LateFolderSync sync([&] { return flushes.Flush(); }, 1h,
                      [&](int error, std::size_t changes) {
                        std::lock_guard lock(mutex);
                        told.emplace_back(error, changes);
                      });
  sync.Owe();
  sync.Owe();
  sync.Settle();
  {
    std::lock_guard lock(flushes.mutex);
    flushes.error = 0;
  }
  sync.Owe();
  sync.Settle();
  EXPECT_EQ(flushes.Count(), 2u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(told, (std::vector<std::pair<int, std::size_t>>{{ENOSPC, 2}})) << "the failure once, the success never";
}

}  // namespace
}  // namespace corvane
