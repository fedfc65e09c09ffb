// Durations counted into fixed buckets, from a millisecond to ten minutes: the range of a
// DNS question and of a send to an SMTP server. Observed from any thread without a lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace corvane {

class MetricHistogram {
 public:
  // Upper bounds in seconds, each inclusive.
  static constexpr std::array<double, 18> kBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                                     1,     2.5,    5,     10,   30,    60,   120, 300,  600};

  struct Reading {
    std::array<std::uint64_t, kBounds.size()> cumulative{};  // observations up to each bound
    std::uint64_t count = 0;                                 // every observation
    double sum_seconds = 0;
  };

  void Observe(std::chrono::nanoseconds duration);
  // Each bucket read once: the cumulative counts never fall and end at `count`, even while
  // others observe.
  Reading Read() const;

 private:
  // One per bound, and the last for what lies above every bound.
  std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> buckets_{};
  std::atomic<std::uint64_t> sum_nanoseconds_{0};
};

}  // namespace corvane
