/*
 * Checks how long a kept answer per address can be found and which answers give way once a bounded
 * KeptAnswers is full. The time is an argument of both Keep and Find, so the tests move it
 * forward, or back, from t0 without sleeping. The first test follows one unbounded-looking store
 * through expiry, replacement and Clear; the second starts a fresh store of three for each case.
 */
#include "rules/kept_answers.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
const KeptAnswers::TimePoint t0{1h};

TEST(KeptAnswers, AnAnswerStandsUntilItsTimeAndTheNewestAnswerCounts) {
  KeptAnswers kept;
  kept.Keep("192.0.2.1", true, 30s, t0);
  kept.Keep("192.0.2.2", false, 120s, t0);
  EXPECT_EQ(kept.Find("192.0.2.1", t0 + 29s), true);
  EXPECT_EQ(kept.Find("192.0.2.1", t0 + 30s), std::nullopt);
  EXPECT_EQ(kept.Find("192.0.2.2", t0 + 119s), false);
  EXPECT_EQ(kept.Find("192.0.2.3", t0), std::nullopt);

  kept.Keep("192.0.2.2", true, 10s, t0 + 1s);
  EXPECT_EQ(kept.Find("192.0.2.2", t0 + 2s), true);
  EXPECT_EQ(kept.Find("192.0.2.2", t0 + 11s), std::nullopt) << "its own time, not the older one's";
  kept.Keep("192.0.2.1", false, 0s, t0 + 1s);
  EXPECT_EQ(kept.Find("192.0.2.1", t0 + 1s), std::nullopt) << "an answer not to keep drops the old one";
  EXPECT_EQ(kept.Size(), 1u);
  kept.Clear();
  EXPECT_EQ(kept.Find("192.0.2.2", t0 + 2s), std::nullopt);
  EXPECT_EQ(kept.Size(), 0u);
}

TEST(KeptAnswers, AtTheBoundTheExpiredGoFirstThenTheOneThatExpiresFirst) {
  struct Kept {
    const char* ip;
    std::chrono::seconds keep_for;
  };
  const struct {
    const char* what;
    std::vector<Kept> before;  // kept at t0, in this order
    std::chrono::seconds later;
    std::vector<const char*> left;  // standing after a fourth is kept `later`
  } cases[] = {
      {"the oldest of equals", {{"a", 60s}, {"b", 60s}, {"c", 60s}}, 1s, {"b", "c", "d"}},
      {"the soonest to expire, though newer", {{"a", 300s}, {"b", 10s}, {"c", 300s}}, 1s, {"a", "c", "d"}},
      {"every expired one", {{"a", 10s}, {"b", 20s}, {"c", 300s}}, 30s, {"c", "d"}},
  };
  for (const auto& c : cases) {
    KeptAnswers kept(3);
    for (const Kept& k : c.before) kept.Keep(k.ip, true, k.keep_for, t0);
    const KeptAnswers::TimePoint now = t0 + c.later;
    // With none expired, one answer goes to make room. In the last case a (t0 + 10s) and b (t0 +
    // 20s) are both past at t0 + 30s and both go, leaving two where the bound allows three.
    kept.Keep("d", true, 60s, now);
    EXPECT_EQ(kept.Size(), c.left.size()) << c.what;
    for (const char* ip : c.left) EXPECT_EQ(kept.Find(ip, now), true) << c.what << ": " << ip;
  }
}

}  // namespace
}  // namespace corvane
