#include "platform/late_folder_sync.h"

#include <utility>

namespace corvane {

LateFolderSync::LateFolderSync(Flush flush, std::chrono::milliseconds delay, OnError on_error)
    : flush_(std::move(flush)),
      delay_(delay),
      on_error_(std::move(on_error)),
      thread_([this](const std::stop_token& stop) { Run(stop); }) {}

LateFolderSync::~LateFolderSync() {
  thread_.request_stop();  // what is owed is flushed before the thread ends
  thread_.join();
}

void LateFolderSync::Owe() {
  {
    std::lock_guard lock(mutex_);
    ++owed_;
  }
  changed_.notify_all();
}

void LateFolderSync::Settle() {
  std::unique_lock lock(mutex_);
  const std::uint64_t needed = owed_;
  if (flushed_ >= needed) return;
  hurry_ = true;
  changed_.notify_all();
  // The flushing thread ends only after it covered every change, so this wait ends.
  changed_.wait(lock, [&] { return flushed_ >= needed; });
  if (owed_ == flushed_) hurry_ = false;  // met by a flush already under way: the next waits as ever
}

void LateFolderSync::Run(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, stop, [&] { return owed_ > flushed_; });
    if (owed_ == flushed_) {
      if (stop.stop_requested()) return;
      continue;
    }
    // The changes of the next moments join this flush.
    if (!hurry_ && !stop.stop_requested()) {
      changed_.wait_for(lock, stop, delay_, [&] { return hurry_; });
    }
    hurry_ = false;
    const std::uint64_t covers = owed_;
    const auto changes = static_cast<std::size_t>(covers - flushed_);
    lock.unlock();
    const int error = flush_();
    if (error != 0 && on_error_) on_error_(error, changes);
    lock.lock();
    flushed_ = covers;
    changed_.notify_all();
  }
}

}  // namespace corvane
