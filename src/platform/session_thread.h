// A thread with a stack sized for one SMTP session. A session needs a few pages of stack,
// not the 8 MiB the system gives every thread: with thousands of idle sessions the small
// stack keeps the address space and the page tables small.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace corvane {

class SessionThread {
 public:
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  static constexpr std::size_t kStackBytes = 1024 * 1024;  // the sanitizers' frames are larger
#else
  static constexpr std::size_t kStackBytes = 256 * 1024;
#endif

  SessionThread() = default;
  // Runs `body` on a new thread; throws std::system_error when none can be had.
  explicit SessionThread(std::function<void()> body);
  SessionThread(SessionThread&& other) noexcept;
  SessionThread& operator=(SessionThread&& other) noexcept;
  SessionThread(const SessionThread&) = delete;
  SessionThread& operator=(const SessionThread&) = delete;
  ~SessionThread();  // a thread still running is joined

  bool Joinable() const { return started_; }
  void Join();

 private:
  pthread_t thread_{};
  bool started_ = false;
};

}  // namespace corvane
