// A figure that goes up and down (sessions open, a connection's state), changed from any
// thread without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace corvane {

class MetricGauge {
 public:
  void Add(std::int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  void Set(std::int64_t value) { value_.store(value, std::memory_order_relaxed); }
  std::int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> value_{0};
};

}  // namespace corvane
