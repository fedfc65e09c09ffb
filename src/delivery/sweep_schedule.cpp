#include "delivery/sweep_schedule.h"

#include <algorithm>

namespace corvane {

SweepSchedule::SweepSchedule(std::vector<File> files)
    : files_(std::move(files)), states_(files_.size(), State::kWaiting) {}

bool SweepSchedule::Busy(const File& file, const std::multiset<std::string>& keys) const {
  return std::any_of(file.recipients.begin(), file.recipients.end(),
                     [&keys](const std::string& key) { return keys.contains(key); });
}

std::optional<std::size_t> SweepSchedule::Take() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (stopped_) return std::nullopt;
    while (first_waiting_ < files_.size() && states_[first_waiting_] != State::kWaiting) ++first_waiting_;
    // A file under way may yet be handed back: until all have ended, nobody leaves.
    if (first_waiting_ == files_.size()) {
      if (std::count(states_.begin(), states_.end(), State::kUnderWay) == 0) return std::nullopt;
      changed_.wait(lock);
      continue;
    }
    std::multiset<std::string> passed;  // the recipients of the waiting files passed over
    std::size_t looked = 0;
    for (std::size_t i = first_waiting_; i < files_.size() && looked < kLookAhead; ++i) {
      if (states_[i] != State::kWaiting) continue;
      ++looked;
      const File& file = files_[i];
      if (!Busy(file, under_way_) && !Busy(file, passed)) {
        states_[i] = State::kUnderWay;
        under_way_.insert(file.recipients.begin(), file.recipients.end());
        return i;
      }
      passed.insert(file.recipients.begin(), file.recipients.end());
    }
    // Only a file under way can hold up the first waiting one: its Done wakes this.
    changed_.wait(lock);
  }
}

void SweepSchedule::Done(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    if (states_[index] != State::kUnderWay) return;
    states_[index] = State::kDone;
    for (const std::string& key : files_[index].recipients) under_way_.erase(under_way_.find(key));
  }
  changed_.notify_all();
}

void SweepSchedule::Return(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    if (states_[index] != State::kUnderWay) return;
    states_[index] = State::kWaiting;
    for (const std::string& key : files_[index].recipients) under_way_.erase(under_way_.find(key));
    first_waiting_ = std::min(first_waiting_, index);
  }
  changed_.notify_all();
}

void SweepSchedule::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

std::size_t SweepSchedule::NotTaken() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(states_.begin(), states_.end(), State::kWaiting));
}

}  // namespace corvane
