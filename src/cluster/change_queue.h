// The changes this gateway made to its shared lists, waiting to be written to Redis: a
// list's own lock hands them in (never waiting on the network), the sharing's thread takes
// them out once Redis has them. Bounded: past the bound the oldest go, and are counted.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/cancel_signal.h"
#include "rules/shared_list.h"

namespace corvane {

class ChangeQueue : public ListChangeSink {
 public:
  static constexpr std::size_t kDefaultBound = 100000;

  struct Queued {
    std::uint64_t number = 0;  // counts up from 1
    ListChange change;
    std::int64_t at_ms = 0;  // when it was made: milliseconds of the system clock
  };

  explicit ChangeQueue(std::size_t bound = kDefaultBound) : bound_(bound) {}

  // Any thread, under the list's lock. Takes nothing while the sharing is off.
  void Share(ListChange change) override;

  // The sharing's thread.
  void SetTaking(bool taking);
  std::vector<Queued> Front(std::size_t most) const;
  void DropThrough(std::uint64_t number);  // written: every change up to `number` goes
  // The changes of `list` not yet written, oldest first; called under that list's lock.
  std::vector<ListChange> PendingOf(SharedListName list) const;
  std::size_t TakeDropped();  // dropped past the bound since the last call
  std::size_t Size() const;
  // Raised when a change comes; the sharing's thread clears it before it looks.
  CancelSignal& Arrived() { return arrived_; }

 private:
  const std::size_t bound_;
  mutable std::mutex mutex_;  // guards the four below; taken under a list's lock, never the other way
  std::deque<Queued> changes_;
  std::uint64_t next_number_ = 1;
  std::size_t dropped_ = 0;
  bool taking_ = false;
  CancelSignal arrived_;
};

}  // namespace corvane
