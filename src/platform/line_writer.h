// Lines handed from any thread to one writer thread that writes them to a descriptor (the
// headless program's standard output and error). Posting never waits for the descriptor: a
// stalled reader costs lines, never a session thread. The queue is bounded; lines that do
// not fit are dropped and counted, and the count is written once there is room again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace corvane {

class AsyncLineWriter {
 public:
  static constexpr std::size_t kDefaultLimit = 1 << 20;  // bytes queued at most

  explicit AsyncLineWriter(int fd, std::size_t limit = kDefaultLimit);
  // Writes what is queued, waiting at most `kDrainLimit` for the descriptor; a writer still
  // stuck then is left behind, so the program's end never hangs on a stalled reader.
  ~AsyncLineWriter();
  AsyncLineWriter(const AsyncLineWriter&) = delete;
  AsyncLineWriter& operator=(const AsyncLineWriter&) = delete;

  static constexpr std::chrono::milliseconds kDrainLimit{2000};

  // Queues the line; a line end is added.
  void Post(std::string line);

  // Lines dropped so far because the queue was full.
  std::uint64_t Dropped() const;

 private:
  struct State;
  static void Run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace corvane
