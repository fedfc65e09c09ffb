// The copies of a tick's envelopes beside their messages, written by a thread of their own
// from the first file on while the connections deliver, so that the first message does not
// wait for thousands of copies. A connection about to send a file whose copy is not written
// yet writes it first itself (or waits the moment the thread is at it), so a copy is never
// written after its message left the spool. Every copy is written whatever the exchanger
// does: nothing here waits on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace corvane {

class EnvelopeCopies {
 public:
  // `write(i)` writes the copy of the tick's file number i; it is called once for each, on
  // the copies' thread or on the thread of Before.
  EnvelopeCopies(std::size_t count, std::function<void(std::size_t)> write);
  ~EnvelopeCopies();  // Finish
  EnvelopeCopies(const EnvelopeCopies&) = delete;
  EnvelopeCopies& operator=(const EnvelopeCopies&) = delete;

  // Any thread: returns once file i's copy is written (or `write` threw, which it passes on
  // when it was this caller's).
  void Before(std::size_t i);
  // Returns once every copy is written.
  void Finish();

 private:
  enum : unsigned char { kUntouched, kWriting, kWritten };
  void Write(std::size_t i);  // Before's, and the thread's, for a file nobody took yet
  void WriteAll();

  const std::size_t count_;
  const std::function<void(std::size_t)> write_;
  std::unique_ptr<std::atomic<unsigned char>[]> state_;  // each file's, set to kWritten under mutex_
  std::mutex mutex_;
  std::condition_variable written_;
  std::thread thread_;  // last: it starts once the rest is set
};

}  // namespace corvane
