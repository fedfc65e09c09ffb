/*
 * Holds each answer twice, by client for Find and by expiry for MakeRoom, so every change must
 * touch both. Find only passes over an expired answer; MakeRoom removes it.
 */
#include "rules/kept_answers.h"

namespace corvane {

std::optional<bool> KeptAnswers::Find(const std::string& client_ip, TimePoint now) const {
  auto found = answers_.find(client_ip);
  if (found == answers_.end() || found->second.until <= now) return std::nullopt;
  return found->second.listed;
}

void KeptAnswers::Keep(const std::string& client_ip, bool listed, std::chrono::seconds keep_for, TimePoint now) {
  Drop(client_ip);
  // With a bound of 0 MakeRoom would empty the store and the answer would still go in.
  if (keep_for.count() <= 0 || bound_ == 0) return;
  MakeRoom(now);
  const TimePoint until = now + keep_for;
  answers_.emplace(client_ip, Answer{listed, until});
  by_expiry_.emplace(until, client_ip);
}

void KeptAnswers::Clear() {
  answers_.clear();
  by_expiry_.clear();
}

void KeptAnswers::Drop(const std::string& client_ip) {
  auto found = answers_.find(client_ip);
  if (found == answers_.end()) return;
  by_expiry_.erase({found->second.until, client_ip});
  answers_.erase(found);
}

void KeptAnswers::MakeRoom(TimePoint now) {
  // With a bound of 2 and two live answers, the soonest goes and the loop stops at 1, leaving room
  // for the new one.
  while (!by_expiry_.empty() && (by_expiry_.begin()->first <= now || answers_.size() >= bound_)) {
    answers_.erase(by_expiry_.begin()->second);
    by_expiry_.erase(by_expiry_.begin());
  }
}

}  // namespace corvane
