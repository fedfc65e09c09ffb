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
  EXPECT_EQ(sync.Settle(), 0);
  ASSERT_EQ(flushes.Count(), 1u) << "200 changes, one flush";
  EXPECT_EQ(flushes.owed_at_begin[0], 200);
  EXPECT_EQ(sync.Settle(), 0) << "nothing owed since: no further flush";
  EXPECT_EQ(flushes.Count(), 1u);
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

// A failure is told with the changes it covered; Settle reports it until a later flush
// succeeds (which makes the earlier changes durable too).
TEST(LateFolderSync, AFailedFlushIsToldAndSettleReportsItUntilALaterOneSucceeds) {
  Flushes flushes;
  flushes.error = ENOSPC;
  std::mutex mutex;
  std::optional<std::pair<int, std::size_t>> told;
  LateFolderSync sync([&] { return flushes.Flush(); }, 1h,
                      [&](int error, std::size_t changes) {
                        std::lock_guard lock(mutex);
                        told = {error, changes};
                      });
  sync.Owe();
  sync.Owe();
  EXPECT_EQ(sync.Settle(), ENOSPC);
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(told->first, ENOSPC);
    EXPECT_EQ(told->second, 2u);
  }
  EXPECT_EQ(sync.Settle(), ENOSPC) << "still not durable: no flush since";
  {
    std::lock_guard lock(flushes.mutex);
    flushes.error = 0;
  }
  sync.Owe();
  EXPECT_EQ(sync.Settle(), 0);
}

}  // namespace
}  // namespace corvane
