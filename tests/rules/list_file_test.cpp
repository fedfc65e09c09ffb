#include "rules/list_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/temp_folder.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A stream of changes to a long list must not rewrite its file for every change, and no
// change may be lost: Flush and the end write the newest state at once.
TEST(BackgroundListSaver, AStreamOfChangesIsWrittenAtMostOncePerIntervalAndNothingIsLost) {
  testing::TempFolder dir;
  ListFileWriter writer((dir.path() / "list.txt").string());
  std::atomic<int> taken{0};
  std::atomic<std::uint64_t> version{0};
  auto take = [&] {
    ++taken;
    std::uint64_t v = version;
    return TakeSnapshot(v, {"entry " + std::to_string(v)});
  };
  {
    BackgroundListSaver saver(writer, take, {}, 2s);
    auto started = std::chrono::steady_clock::now();
    for (int i = 1; i <= 50; ++i) {
      ++version;
      saver.Changed();
      std::this_thread::sleep_for(10ms);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    const int bound = static_cast<int>(took / 2s) + 2;
    EXPECT_LE(taken.load(), bound) << "50 changes in "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    auto flushed = std::chrono::steady_clock::now();
    saver.Flush();
    EXPECT_LT(std::chrono::steady_clock::now() - flushed, 1500ms) << "a flush does not wait for the interval";
    EXPECT_EQ(testing::ReadFile(dir.path() / "list.txt"), "entry 50\r\n");
    ++version;
    saver.Changed();
  }  // the end writes the last change at once
  EXPECT_EQ(testing::ReadFile(dir.path() / "list.txt"), "entry 51\r\n");
}

// Changed wakes the saver only when it waits for a change: whether the change finds it idle,
// waiting out its interval or writing, the change must reach the file with no Flush.
TEST(BackgroundListSaver, EveryChangeReachesTheFileWithoutAFlush) {
  testing::TempFolder dir;
  const auto path = dir.path() / "list.txt";
  ListFileWriter writer(path.string());
  std::atomic<std::uint64_t> version{0};
  std::atomic<int> taken{0};
  std::atomic<bool> slow{false};
  auto take = [&] {
    std::uint64_t v = version;
    ++taken;
    if (slow) std::this_thread::sleep_for(50ms);  // the write under way while a change comes
    return TakeSnapshot(v, {"entry " + std::to_string(v)});
  };
  BackgroundListSaver saver(writer, take, {}, 20ms);
  auto reaches_the_file = [&] {
    const std::string wanted = "entry " + std::to_string(version.load()) + "\r\n";
    for (int i = 0; i < 1000 && testing::ReadFile(path) != wanted; ++i) std::this_thread::sleep_for(10ms);
    return testing::ReadFile(path) == wanted;
  };
  const struct {
    const char* what;
    int changes;
    bool during_a_write;
  } rounds[] = {{"one change, the saver idle", 1, false},
                {"a burst", 20, false},
                {"one change again, the saver idle", 1, false},
                {"a change while the write is under way", 1, true},
                {"idle after that", 1, false}};
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.what);
    slow = round.during_a_write;
    const int before = taken;
    for (int i = 0; i < round.changes; ++i) {
      ++version;
      saver.Changed();
    }
    if (round.during_a_write) {
      while (taken == before) std::this_thread::sleep_for(1ms);
      ++version;
      saver.Changed();
    }
    EXPECT_TRUE(reaches_the_file()) << "the file holds " << testing::ReadFile(path);
  }
}

// The load of a bounded list reads the file from its end: it must see the same lines as
// the plain load, whatever ends them.
TEST(ListFile, ReadFromTheEndTheLinesAreTheSameAsReadFromTheStart) {
  testing::TempFolder dir;
  const std::string path = (dir.path() / "list.txt").string();
  const char* texts[] = {"",         "a",      "a\r\n", "a\nb",       "a\rb\r\n",   "\n",
                         "\r\n\r\n", "\r\r\n", "a\n\r", "a\n\nb\r\n", "x\r\n\r\ny", "\r\nlast"};
  for (const char* text : texts) {
    testing::WriteFile(path, text);
    std::optional<KeptListLines> all = LoadListFileFromEnd(path, [](std::string_view) { return true; });
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->lines, *LoadListFile(path)) << ::testing::PrintToString(std::string(text));
    EXPECT_EQ(all->passed_over, 0u);
  }
  EXPECT_FALSE(LoadListFileFromEnd((dir.path() / "none.txt").string(), [](std::string_view) { return true; }));
}

TEST(ListFile, ReadFromTheEndOnlyTheLinesTakenAreKeptInTheFilesOrder) {
  testing::TempFolder dir;
  const std::string path = (dir.path() / "list.txt").string();
  testing::WriteFile(path, "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n");
  std::vector<std::string> offered;
  std::optional<KeptListLines> kept = LoadListFileFromEnd(path, [&offered](std::string_view line) {
    offered.emplace_back(line);
    return offered.size() <= 2 || line == "one";
  });
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(offered, (std::vector<std::string>{"five", "four", "three", "two", "one"}));
  EXPECT_EQ(kept->lines, (std::vector<std::string>{"one", "four", "five"}));
  EXPECT_EQ(kept->passed_over, 2u);
}

}  // namespace
}  // namespace corvane
