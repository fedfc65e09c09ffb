/*
 * Adds the events of each call to their subject's tally and hands the tally out, set back to zero,
 * when a notice is due.
 */
#include "rules/notice_rate.h"

namespace corvane {

std::optional<std::size_t> NoticeRate::Count(const std::string& subject, std::size_t events,
                                             std::chrono::steady_clock::time_point now) {
  // Starting again also forgets when each subject was last announced, so the next event of any
  // subject is due at once.
  if (subjects_.size() >= kMaxSubjects && !subjects_.contains(subject)) subjects_.clear();
  Events& counted = subjects_[subject];
  counted.unsaid += events;
  if (counted.said && now - *counted.said < kInterval) return std::nullopt;
  counted.said = now;
  std::size_t unsaid = counted.unsaid;
  counted.unsaid = 0;
  return unsaid;
}

}  // namespace corvane
