// A count that only grows, added to from any thread without a lock: a relaxed atomic, so
// counting costs a session nothing it could measure. A scrape needs each figure, not an
// order between figures.
#pragma once

#include <atomic>
#include <cstdint>

namespace corvane {

class MetricCounter {
 public:
  void Add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

}  // namespace corvane
