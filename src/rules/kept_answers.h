// The block list's answers kept by client address until they expire, so a client costs one
// lookup per TTL rather than one per RCPT TO. Bounded: a new answer first drops the expired
// ones, then, if the bound is still reached, the one that would expire first. Holds no
// lock: its owner serializes the calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace corvane {

inline constexpr std::size_t kMaxKeptAnswers = 100000;

class KeptAnswers {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit KeptAnswers(std::size_t bound = kMaxKeptAnswers) : bound_(bound) {}

  // The verdict kept for `client_ip` (true: listed), or nothing when none stands at `now`.
  std::optional<bool> Find(const std::string& client_ip, TimePoint now) const;
  // Keeps `listed` until `now` + `keep_for`; a time of 0 or less keeps nothing and drops
  // what was kept, as the newer answer says.
  void Keep(const std::string& client_ip, bool listed, std::chrono::seconds keep_for, TimePoint now);
  void Clear();
  std::size_t Size() const { return answers_.size(); }

 private:
  struct Answer {
    bool listed;
    TimePoint until;
  };
  void Drop(const std::string& client_ip);
  void MakeRoom(TimePoint now);

  const std::size_t bound_;
  std::unordered_map<std::string, Answer> answers_;
  std::set<std::pair<TimePoint, std::string>> by_expiry_;  // the same answers, soonest first
};

}  // namespace corvane
