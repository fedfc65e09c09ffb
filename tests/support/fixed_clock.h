// A clock that shows what the test sets, from any thread.
#pragma once

#include <mutex>

#include "platform/clock.h"

namespace corvane::testing {

class FixedClock : public Clock {
 public:
  explicit FixedClock(LocalTime now) : now_(now) {}
  LocalTime Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void Set(LocalTime now) {
    std::lock_guard lock(mutex_);
    now_ = now;
  }

 private:
  mutable std::mutex mutex_;
  LocalTime now_;
};

}  // namespace corvane::testing
