// Steady time behind an interface, for what expires after a while: tests move it by hand
// instead of waiting, and a change of the calendar clock moves nothing.
#pragma once

#include <chrono>

namespace corvane {

class SteadyClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~SteadyClock() = default;
  virtual TimePoint Now() const = 0;
};

class SystemSteadyClock : public SteadyClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

// One for every owner that is not given another.
inline const SteadyClock& SystemSteadyTime() {
  static const SystemSteadyClock clock;
  return clock;
}

}  // namespace corvane
