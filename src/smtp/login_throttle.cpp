/*
 * Counts failed logins per client address, turns the count into a doubling delay, and lets
 * sessions sleep it out until Stop wakes them.
 */
#include "smtp/login_throttle.h"

#include <algorithm>

namespace corvane {

LoginThrottle::LoginThrottle(std::chrono::milliseconds base, std::chrono::milliseconds cap) : base_(base), cap_(cap) {}

std::chrono::milliseconds LoginThrottle::Failed(const std::string& address, int in_session) {
  const auto now = std::chrono::steady_clock::now();
  int count;
  {
    std::lock_guard lock(mutex_);
    // A new address at a full map first evicts the forgotten entries, then, if none were, all of
    // them, which keeps the map within kMaxAddresses.
    if (failures_.size() >= kMaxAddresses && !failures_.contains(address)) {
      std::erase_if(failures_, [now](const auto& entry) { return now - entry.second.last > kForgetAfter; });
      if (failures_.size() >= kMaxAddresses) failures_.clear();
    }
    Failures& failures = failures_[address];
    if (now - failures.last > kForgetAfter) failures.count = 0;
    failures.count = std::min(failures.count + 1, 1000);
    failures.last = now;
    count = std::max(failures.count, in_session);
  }
  auto delay = base_;
  // With the default base and cap, the third failure gives 1 s doubled twice, 4 s; the sixth
  // reaches 32 s and is cut to 30 s.
  for (int i = 1; i < count && delay < cap_; ++i) delay *= 2;
  return std::min(delay, cap_);
}

bool LoginThrottle::Wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !stopped_changed_.wait_for(lock, delay, [this] { return stopped_; });
}

void LoginThrottle::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopped_changed_.notify_all();
}

void LoginThrottle::Restart() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
}

}  // namespace corvane
