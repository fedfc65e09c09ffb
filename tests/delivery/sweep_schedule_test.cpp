// Several connections take the sweep's files from one schedule: never two files for one
// recipient under way together, and each recipient's files in the sweep's order.
#include "delivery/sweep_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using File = SweepSchedule::File;

struct Row {
  const char* name;
  std::vector<File> files;
  std::vector<std::size_t> taken_at_once;  // what Take hands out before any Done
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class SweepScheduleTest : public ::testing::TestWithParam<Row> {};

TEST_P(SweepScheduleTest, HandsOutOnlyWhatMayGoNow) {
  const Row& row = GetParam();
  SweepSchedule schedule(row.files);
  std::vector<std::size_t> taken;
  // Each Take that would wait is answered by a Stop from the side, so the test sees where
  // the schedule stops handing out.
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    if (!done) schedule.Stop();
  });
  while (std::optional<std::size_t> next = schedule.Take()) taken.push_back(*next);
  done = true;
  stopper.join();
  EXPECT_EQ(taken, row.taken_at_once);
}

const Row kRows[] = {
    {"DistinctRecipientsAllAtOnce", {{"1", {"a"}}, {"2", {"b"}}, {"3", {"c"}}}, {0, 1, 2}},
    {"ASharedRecipientWaitsForTheEarlierFile", {{"1", {"a"}}, {"2", {"a"}}, {"3", {"b"}}}, {0, 2}},
    // 3 shares no recipient with 1 but one with 2, which waits for 1: 3 may not pass 2.
    {"AFileNeverPassesAnEarlierOneThatWaits", {{"1", {"a"}}, {"2", {"a", "b"}}, {"3", {"b"}}, {"4", {"c"}}}, {0, 3}},
    {"UnknownRecipientsHoldNobody", {{"1", {}}, {"2", {}}, {"3", {"a"}}}, {0, 1, 2}},
    {"NothingToSend", {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, SweepScheduleTest, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return row.param.name; });

TEST(SweepSchedule, ADoneFileLetsTheNextForItsRecipientGoAndEveryFileGoesOnce) {
  SweepSchedule schedule({{"1", {"a"}}, {"2", {"a"}}, {"3", {"a"}}});
  ASSERT_EQ(schedule.Take(), 0u);
  std::optional<std::size_t> second;
  std::thread waiter([&] { second = schedule.Take(); });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second) << "waits while the first is under way";
  schedule.Done(0);
  waiter.join();
  EXPECT_EQ(second, 1u);
  schedule.Done(1);
  EXPECT_EQ(schedule.Take(), 2u);
  schedule.Done(2);
  EXPECT_EQ(schedule.Take(), std::nullopt);
  EXPECT_EQ(schedule.NotTaken(), 0u);
}

TEST(SweepSchedule, AStopWakesEveryWaiterAndLeavesTheRestUntaken) {
  SweepSchedule schedule({{"1", {"a"}}, {"2", {"a"}}, {"3", {"a"}}});
  ASSERT_EQ(schedule.Take(), 0u);
  std::vector<std::thread> waiters;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      EXPECT_EQ(schedule.Take(), std::nullopt);
      ++ended;
    });
  }
  schedule.Stop();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(ended, 3);
  EXPECT_EQ(schedule.NotTaken(), 2u);
}

// Many connections at once over files of few recipients: whatever the timing, a recipient
// is never under way twice, and each one's files go in their order.
TEST(SweepSchedule, ManyConnectionsKeepEachRecipientsOrder) {
  std::vector<File> files;
  const std::vector<std::string> people = {"a", "b", "c", "d", "e"};
  for (std::size_t i = 0; i < 300; ++i) {
    File file{std::to_string(i), {people[i % 5]}};
    if (i % 7 == 0) file.recipients.insert(people[(i + 2) % 5]);
    files.push_back(file);
  }
  SweepSchedule schedule(files);
  std::mutex mutex;
  std::map<std::string, int> busy;
  std::map<std::string, std::vector<std::size_t>> order;
  bool overlap = false;
  std::vector<std::thread> connections;
  for (int c = 0; c < 4; ++c) {
    connections.emplace_back([&] {
      while (std::optional<std::size_t> i = schedule.Take()) {
        {
          std::lock_guard lock(mutex);
          for (const auto& r : files[*i].recipients) {
            overlap = overlap || busy[r]++ > 0;
            order[r].push_back(*i);
          }
        }
        std::this_thread::yield();
        {
          std::lock_guard lock(mutex);
          for (const auto& r : files[*i].recipients) --busy[r];
        }
        schedule.Done(*i);
      }
    });
  }
  for (auto& t : connections) t.join();
  EXPECT_FALSE(overlap);
  std::size_t total = 0;
  for (const auto& [person, indexes] : order) {
    EXPECT_TRUE(std::is_sorted(indexes.begin(), indexes.end())) << person;
    total += indexes.size();
  }
  EXPECT_EQ(total, 300u + 300u / 7 + 1);
  EXPECT_EQ(schedule.NotTaken(), 0u);
}

}  // namespace
}  // namespace corvane
