// A steady clock that stands still until the test moves it, from any thread.
#pragma once

#include <mutex>

#include "platform/steady_clock.h"

namespace corvane::testing {

class ManualSteadyClock : public SteadyClock {
 public:
  TimePoint Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void Advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_{std::chrono::hours(1)};  // not the epoch: an unset time must not look current
};

}  // namespace corvane::testing
