// The chunked sequence behind the model's lists and the display lists: every edit leaves it
// equal to a plain vector given the same edits, across chunk splits and joins.
#include "model/chunked_sequence.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace corvane {
namespace {

constexpr std::size_t kChunk = ChunkedSequence<int>::kMaxChunk;

// Each edit pattern drives the chunks through another shape: growing at one end splits
// the last chunk over and over, growing in the middle splits inner ones, erasing from the
// front empties whole chunks, erasing every other element leaves small neighbours to join.
struct Pattern {
  const char* name;
  std::size_t inserts;
  std::size_t erases;
  std::function<std::size_t(std::size_t size, std::mt19937& random)> insert_at;
  std::function<std::size_t(std::size_t size, std::mt19937& random)> erase_at;
};

TEST(ChunkedSequence, EveryEditLeavesTheSameElementsAsAVector) {
  auto anywhere = [](std::size_t size, std::mt19937& random) {
    return size == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
  };
  const Pattern patterns[] = {
      {"append, erase at the front", 5 * kChunk, 5 * kChunk, [](std::size_t size, std::mt19937&) { return size; },
       [](std::size_t, std::mt19937&) { return std::size_t{0}; }},
      {"insert at the front, erase at the end", 5 * kChunk, 5 * kChunk,
       [](std::size_t, std::mt19937&) { return std::size_t{0}; },
       [](std::size_t size, std::mt19937&) { return size - 1; }},
      {"insert in the middle, erase every other", 6 * kChunk, 5 * kChunk,
       [](std::size_t size, std::mt19937&) { return size / 2; },
       [next = std::size_t{0}](std::size_t size, std::mt19937&) mutable { return next += 2, next %= size; }},
      {"anywhere", 8 * kChunk, 7 * kChunk, anywhere, anywhere},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    std::mt19937 random(20261214);
    ChunkedSequence<int> sequence;
    std::vector<int> vector;
    for (std::size_t i = 0; i < p.inserts; ++i) {
      std::size_t at = p.insert_at(vector.size(), random);
      sequence.insert(at, static_cast<int>(i));
      vector.insert(vector.begin() + static_cast<std::ptrdiff_t>(at), static_cast<int>(i));
    }
    ASSERT_EQ(sequence, vector);
    for (std::size_t i = 0; i < p.erases; ++i) {
      std::size_t at = p.erase_at(vector.size(), random);
      sequence.erase(at);
      vector.erase(vector.begin() + static_cast<std::ptrdiff_t>(at));
      if (i % 97 == 0) {
        ASSERT_EQ(sequence, vector) << "after " << i + 1 << " erases";
      }
    }
    ASSERT_EQ(sequence, vector);
    for (std::size_t i = 0; i < vector.size(); ++i) ASSERT_EQ(sequence[i], vector[i]) << i;
  }
}

TEST(ChunkedSequence, PartitionPointFindsTheFirstElementOutsideTheLeadingPart) {
  std::vector<int> even;
  for (int i = 0; i < static_cast<int>(3 * kChunk); ++i) even.push_back(2 * i);
  ChunkedSequence<int> sequence(even);
  const std::pair<int, std::size_t> cases[] = {
      {-1, 0},
      {0, 0},
      {1, 1},
      {2, 1},
      {static_cast<int>(kChunk) + 1, kChunk / 2 + 1},
      {2 * static_cast<int>(kChunk), kChunk},
      {6 * static_cast<int>(kChunk) - 1, 3 * kChunk},
      {6 * static_cast<int>(kChunk), 3 * kChunk},
  };
  for (const auto& [value, index] : cases) {
    const int bound = value;
    EXPECT_EQ(sequence.partition_point([bound](int element) { return element < bound; }), index) << bound;
  }
  EXPECT_EQ(ChunkedSequence<int>().partition_point([](int) { return true; }), 0u);
}

TEST(ChunkedSequence, AssignAndClearReplaceEverything) {
  ChunkedSequence<std::string> sequence;
  sequence.insert(0, "old");
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 2 * kChunk + 3; ++i) lines.push_back("line " + std::to_string(i));
  sequence.assign(lines);
  EXPECT_EQ(sequence, lines);
  EXPECT_EQ(sequence.ToVector(), lines);
  sequence.insert(sequence.size(), "last");
  lines.push_back("last");
  EXPECT_EQ(sequence, lines);
  sequence.clear();
  EXPECT_TRUE(sequence.empty());
  EXPECT_EQ(sequence.begin(), sequence.end());
  sequence.insert(0, "again");
  EXPECT_EQ(sequence, std::vector<std::string>{"again"});
}

}  // namespace
}  // namespace corvane
