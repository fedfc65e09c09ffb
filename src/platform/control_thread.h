// The control loop on a thread of its own: the core's control thread in both front ends,
// and the workers that wait on the network for it (one task at a time each). The window (or
// the headless program) only posts work to them, so a wait on the network or the disk never
// freezes the window.
#pragma once

#include <thread>

#include "platform/control_loop.h"

namespace corvane {

class ControlThread {
 public:
  explicit ControlThread(ControlLoop::ErrorHandler on_error = {}) : loop_(std::move(on_error)) {}
  // Stops the loop (what is queued after the running task is dropped) and joins the thread.
  ~ControlThread() { Stop(); }
  ControlThread(const ControlThread&) = delete;
  ControlThread& operator=(const ControlThread&) = delete;

  void Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { loop_.Run(); });
  }
  void Stop() {
    loop_.Quit();
    Join();
  }
  // Waits until a task has quit the loop.
  void Join() {
    if (thread_.joinable() && !OnThisThread()) thread_.join();
  }

  ControlLoop& Loop() { return loop_; }
  bool OnThisThread() const { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  ControlLoop loop_;
  std::thread thread_;
};

}  // namespace corvane
