// Flushes a folder a short while after the first change it is told of, on a thread of its
// own: the changes made meanwhile share one flush, and whoever made them never waits for
// it. For changes whose loss in a crash of the machine costs a repeat, never data (a
// delivered message's removal from the spool: undone, it is only sent again); the file
// system's own commit bounds that as well, every few seconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace corvane {

class LateFolderSync {
 public:
  using Flush = std::function<int()>;  // 0, or the error number of a failed flush
  // Told of a failed flush, on the flushing thread, with the changes it was to make durable.
  using OnError = std::function<void(int error, std::size_t changes)>;

  LateFolderSync(Flush flush, std::chrono::milliseconds delay, OnError on_error);
  ~LateFolderSync();  // flushes what is owed, then ends its thread
  LateFolderSync(const LateFolderSync&) = delete;
  LateFolderSync& operator=(const LateFolderSync&) = delete;

  // Any thread, never waiting: one more change for the next flush, which begins at most
  // `delay` from now.
  void Owe();
  // Waits until a flush that began after every change owed so far has ended, hurried (not
  // after the delay). A failed one was told to OnError.
  void Settle();

 private:
  void Run(const std::stop_token& stop);

  const Flush flush_;
  const std::chrono::milliseconds delay_;
  const OnError on_error_;
  std::mutex mutex_;  // guards the three below
  std::condition_variable_any changed_;
  std::uint64_t owed_ = 0;     // changes told of, since the start
  std::uint64_t flushed_ = 0;  // changes a finished flush covered
  bool hurry_ = false;         // someone settles: no delay
  std::jthread thread_;        // last: it starts once the rest is set
};

}  // namespace corvane
