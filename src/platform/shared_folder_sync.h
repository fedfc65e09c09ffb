// Makes new names in a folder durable for many threads at once: every caller waits for a
// flush of the folder that began after its call, and the callers that arrive while one
// flush runs share the next one (a group commit), so ten sessions finishing together cost
// two flushes, not ten.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace corvane {

class SharedFolderSync {
 public:
  // Flushes `folder` (SyncFolder); `flush` (0 or an error number) replaces that for tests.
  explicit SharedFolderSync(std::string folder);
  explicit SharedFolderSync(std::function<int()> flush);

  // Returns once a flush that began after this call has ended: 0, or the error of a flush
  // since the one this caller needed that failed (this caller's change may then not be
  // durable, even if a later flush succeeded). Never holds the lock while flushing.
  int Sync();

 private:
  const std::function<int()> flush_;
  std::mutex mutex_;  // guards started_, finished_, failed_, failed_error_ and running_
  std::condition_variable finished_changed_;
  std::uint64_t started_ = 0;   // flushes begun
  std::uint64_t finished_ = 0;  // flushes ended (the flush numbered finished_ is done)
  std::uint64_t failed_ = 0;    // the newest flush that failed (0: none)
  int failed_error_ = 0;        // its error
  bool running_ = false;
};

}  // namespace corvane
