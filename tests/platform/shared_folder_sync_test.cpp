#include "platform/shared_folder_sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// Every caller must see a flush that began after its call (else its rename may not be
// covered), and callers that wait together must share flushes.
TEST(SharedFolderSync, EveryCallerWaitsForAFlushBegunAfterItsCallAndWaitersShareOne) {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> flushes;  // begin, end
  SharedFolderSync sync([&] {
    const auto begin = Clock::now();
    // A slow flush makes later callers arrive while it is running, which is the case where sharing
    // matters.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(mutex);
    flushes.emplace_back(begin, Clock::now());
    return 0;
  });
  constexpr int kCallers = 12;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> calls(kCallers);  // call, return
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      // Calls start about 0, 5, 10 or 15 ms in, all well within one 50 ms flush.
      std::this_thread::sleep_for(std::chrono::milliseconds(5 * (i % 4)));
      calls[i].first = Clock::now();
      sync.Sync();
      calls[i].second = Clock::now();
    });
  }
  for (auto& t : threads) t.join();
  std::lock_guard lock(mutex);
  EXPECT_LT(flushes.size(), static_cast<std::size_t>(kCallers)) << "the waiting callers shared flushes";
  for (const auto& [called, returned] : calls) {
    bool covered = false;
    for (const auto& [begin, end] : flushes) covered = covered || (begin >= called && end <= returned);
    EXPECT_TRUE(covered) << "a caller returned without a flush begun after its call";
  }
}

TEST(SharedFolderSync, AFailedFlushIsReportedToTheCallersItCovered) {
  int next_error = EIO;
  SharedFolderSync sync([&] { return next_error; });
  EXPECT_EQ(sync.Sync(), EIO) << "a change that may not be durable is never reported as durable";
  // An earlier error must not stick: the next call gets the result of its own flush.
  next_error = 0;
  EXPECT_EQ(sync.Sync(), 0);
}

}  // namespace
}  // namespace corvane
