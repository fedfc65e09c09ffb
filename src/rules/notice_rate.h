// Counts events by a subject (a client address, or the whole list) and says when a
// diagnostic about it is due: at its first event, then at most once a minute, with the
// events since the last one. An attacker who causes an event a thousand times a second gets
// one line a minute. Holds no lock: its owner serializes the calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace corvane {

class NoticeRate {
 public:
  static constexpr std::chrono::minutes kInterval{1};
  static constexpr std::size_t kMaxSubjects = 10000;  // past it, the counts start again

  // `events` more events of `subject`; the events since the last notice when one is due now.
  std::optional<std::size_t> Count(const std::string& subject, std::size_t events = 1,
                                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  void Clear() { subjects_.clear(); }

 private:
  struct Events {
    std::size_t unsaid = 0;
    std::optional<std::chrono::steady_clock::time_point> said;
  };
  std::map<std::string, Events> subjects_;
};

}  // namespace corvane
