#include "rules/notice_rate.h"

namespace corvane {

std::optional<std::size_t> NoticeRate::Count(const std::string& subject, std::chrono::steady_clock::time_point now) {
  if (subjects_.size() >= kMaxSubjects && !subjects_.contains(subject)) subjects_.clear();
  Events& events = subjects_[subject];
  ++events.unsaid;
  if (events.said && now - *events.said < kInterval) return std::nullopt;
  events.said = now;
  std::size_t count = events.unsaid;
  events.unsaid = 0;
  return count;
}

}  // namespace corvane
