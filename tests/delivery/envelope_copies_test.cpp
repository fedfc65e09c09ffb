#include "delivery/envelope_copies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace corvane {
namespace {

// Each copy is written once, by the copies' thread or by a connection that asked for it
// first; one asked for is written when Before returns, and Finish leaves none unwritten.
TEST(EnvelopeCopies, EachCopyIsWrittenOnceAndBeforeItsFileIsSent) {
  constexpr std::size_t kFiles = 2000;
  std::vector<std::atomic<int>> writes(kFiles);
  EnvelopeCopies copies(kFiles, [&](std::size_t i) {
    if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));  // some take a while
    ++writes[i];
  });
  std::vector<std::thread> connections;
  std::atomic<int> unwritten_at_send = 0;
  for (int c = 0; c < 4; ++c) {
    connections.emplace_back([&, c] {
      // From the far end, where the thread has not been yet, and on its heels.
      for (std::size_t i = kFiles - 1 - c; i < kFiles; i -= 4) {
        copies.Before(i);
        if (writes[i] != 1) ++unwritten_at_send;
        if (i < 4) break;
      }
    });
  }
  for (auto& connection : connections) connection.join();
  copies.Finish();
  EXPECT_EQ(unwritten_at_send, 0);
  for (std::size_t i = 0; i < kFiles; ++i) EXPECT_EQ(writes[i], 1) << i;
}

TEST(EnvelopeCopies, NoFilesNoWrites) {
  int writes = 0;
  EnvelopeCopies copies(0, [&](std::size_t) { ++writes; });
  copies.Finish();
  EXPECT_EQ(writes, 0);
}

}  // namespace
}  // namespace corvane
