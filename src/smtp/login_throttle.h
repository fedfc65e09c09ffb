// Failed logins by client address: each failure makes the next answer to that address wait
// longer, across its sessions (a user who mistyped once waits a second, a guesser pays
// time for every guess), and failures are forgotten after a quiet while. Stopping the
// server ends every wait at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace corvane {

class LoginThrottle {
 public:
  // The first failure waits `base`, each further one twice as long, `cap` at most.
  explicit LoginThrottle(std::chrono::milliseconds base = std::chrono::seconds(1),
                         std::chrono::milliseconds cap = std::chrono::seconds(30));

  // Records a failure of `address`, its session's `in_session`-th, and returns how long
  // the answer to it waits.
  std::chrono::milliseconds Failed(const std::string& address, int in_session);

  // Waits `delay`, or until Stop; false when stopped.
  bool Wait(std::chrono::milliseconds delay);

  void Stop();  // every wait ends, and none begins until Restart
  void Restart();

  static constexpr std::chrono::minutes kForgetAfter{15};
  static constexpr std::size_t kMaxAddresses = 10000;

 private:
  struct Failures {
    int count = 0;
    std::chrono::steady_clock::time_point last;
  };

  const std::chrono::milliseconds base_;
  const std::chrono::milliseconds cap_;
  std::mutex mutex_;  // guards failures_ and stopped_
  std::condition_variable stopped_changed_;
  std::map<std::string, Failures> failures_;
  bool stopped_ = false;
};

}  // namespace corvane
