// The status lines that the units of one list set, announced after each unit has let the
// list's lock go, every one and in the units' order: the list's lock is never held for an
// announcement (each takes the model's lock and wakes the front end's writer).
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"

namespace corvane {

class StatusAnnouncer {
 public:
  StatusAnnouncer(Model& model, ModelItem item) : model_(model), item_(item) {}

  // Under the list's lock, so that the lines queue in the units' order.
  void Queue(std::string text) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(text));
  }

  // After the unit let the lock go: every line queued so far, announced in order. Waits at
  // most for another caller's announcements, never for the front end.
  void Announce() {
    std::lock_guard turn(turn_mutex_);
    std::vector<std::string> lines;
    {
      std::lock_guard lock(mutex_);
      lines.swap(queued_);
    }
    for (const std::string& line : lines) model_.TextChanged(item_, line);
  }

 private:
  Model& model_;
  const ModelItem item_;
  std::mutex turn_mutex_;  // one caller announces at a time, so the lines reach the model in order
  std::mutex mutex_;       // guards queued_
  std::vector<std::string> queued_;
};

}  // namespace corvane
