// A status line that the units of one list set in turn, announced after each unit has let
// the list's lock go: the list's lock is never held for an announcement (the front end's
// hand-over costs a wake-up), and the newest line is always the last one announced.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "model/model.h"

namespace corvane {

class LatestText {
 public:
  LatestText(Model& model, ModelItem item) : model_(model), item_(item) {}

  // The line numbered `number` (numbered in the order of the units that set it, larger for
  // later ones), once its unit ended. A line that a later one replaced before its turn is
  // not announced at all: under a burst the front end hears a few lines, the newest last.
  // Waits at most for another line's announcement, never for the front end.
  void Announce(std::uint64_t number, std::string text) {
    {
      std::lock_guard lock(mutex_);
      if (number <= newest_number_) return;  // whoever set the later line announces it
      newest_number_ = number;
      newest_ = std::move(text);
    }
    std::lock_guard turn(turn_mutex_);
    std::string line;
    {
      std::lock_guard lock(mutex_);
      if (announced_ == newest_number_) return;  // announced meanwhile, with every line before
      announced_ = newest_number_;
      line = std::move(newest_);
    }
    model_.TextChanged(item_, line);
  }

 private:
  Model& model_;
  const ModelItem item_;
  std::mutex turn_mutex_;  // one announcement at a time, so they reach the model in order
  std::mutex mutex_;       // guards newest_number_, newest_ and announced_
  std::uint64_t newest_number_ = 0;
  std::string newest_;
  std::uint64_t announced_ = 0;
};

}  // namespace corvane
