// One watchdog per user: two would start two filter servers at the same tick.
#pragma once

#include <string>

namespace corvane::watchdog {

// Holds a name in the abstract socket space for as long as it lives; the kernel lets the
// name go when the process ends, however it ends, so nothing stale is ever left behind.
class SingleInstance {
 public:
  explicit SingleInstance(const std::string& name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // False when another process holds the name.
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The name for the watchdog of the running user.
std::string WatchdogInstanceName();

}  // namespace corvane::watchdog
