#include "platform/shared_folder_sync.h"

#include "platform/atomic_file.h"

namespace corvane {

SharedFolderSync::SharedFolderSync(std::string folder)
    : flush_([folder = std::move(folder)] { return SyncFolder(folder); }) {}

SharedFolderSync::SharedFolderSync(std::function<int()> flush) : flush_(std::move(flush)) {}

int SharedFolderSync::Sync() {
  std::unique_lock lock(mutex_);
  // A flush running now may have begun before our rename: only the next one counts.
  const std::uint64_t needed = started_ + 1;
  while (finished_ < needed) {
    if (running_) {
      finished_changed_.wait(lock);
      continue;
    }
    running_ = true;
    const std::uint64_t mine = ++started_;
    lock.unlock();
    const int error = flush_();
    lock.lock();
    running_ = false;
    finished_ = mine;
    if (error != 0) {
      failed_ = mine;
      failed_error_ = error;
    }
    finished_changed_.notify_all();
  }
  // Any flush from the one this caller needed on that failed may have lost its change.
  return failed_ >= needed ? failed_error_ : 0;
}

}  // namespace corvane
