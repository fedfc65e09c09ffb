#include "delivery/envelope_copies.h"

#include <system_error>
#include <utility>

namespace corvane {

EnvelopeCopies::EnvelopeCopies(std::size_t count, std::function<void(std::size_t)> write)
    : count_(count), write_(std::move(write)), state_(std::make_unique<std::atomic<unsigned char>[]>(count)) {
  for (std::size_t i = 0; i < count_; ++i) state_[i] = kUntouched;
  if (count_ == 0) return;
  try {
    thread_ = std::thread([this] { WriteAll(); });
  } catch (const std::system_error&) {
    WriteAll();  // no thread to spare: all at once, first
  }
}

EnvelopeCopies::~EnvelopeCopies() { Finish(); }

void EnvelopeCopies::Finish() {
  if (thread_.joinable()) thread_.join();
}

void EnvelopeCopies::Write(std::size_t i) {
  unsigned char expected = kUntouched;
  if (!state_[i].compare_exchange_strong(expected, kWriting)) return;  // taken by another
  // Done with, whatever came of it, so nobody waits for it for ever.
  const auto done = [&] {
    {
      std::lock_guard lock(mutex_);
      state_[i] = kWritten;
    }
    written_.notify_all();
  };
  try {
    write_(i);
  } catch (...) {
    done();
    throw;
  }
  done();
}

void EnvelopeCopies::WriteAll() {
  for (std::size_t i = 0; i < count_; ++i) {
    try {
      Write(i);
    } catch (...) {
      // Nothing could even be said of it: the next tick writes it again.
    }
  }
}

void EnvelopeCopies::Before(std::size_t i) {
  Write(i);
  if (state_[i] == kWritten) return;
  std::unique_lock lock(mutex_);
  written_.wait(lock, [&] { return state_[i] == kWritten; });  // the thread is at it: a moment
}

}  // namespace corvane
