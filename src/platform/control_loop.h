// The control thread without a window: tasks posted from any thread and timers, run one at
// a time on the thread that calls Run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace corvane {

class ControlLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = int;
  // Sees the text of a failure that a task let out; the loop goes on with the next task.
  using ErrorHandler = std::function<void(const std::string& text)>;

  explicit ControlLoop(ErrorHandler on_error = {}) : on_error_(std::move(on_error)) {}

  void Post(Task task);

  // Runs `task` every `interval` (the first time one interval from now) until stopped.
  TimerId StartTimer(std::chrono::milliseconds interval, Task task);
  void StopTimer(TimerId id);

  // Runs tasks and timers until Quit.
  void Run();
  void Quit();

 private:
  void RunTask(const Task& task);

  struct Timer {
    std::chrono::milliseconds interval;
    std::chrono::steady_clock::time_point due;
    Task task;
  };

  std::mutex mutex_;  // guards tasks_, timers_, next_id_ and quit_
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::map<TimerId, Timer> timers_;
  TimerId next_id_ = 1;
  bool quit_ = false;
  const ErrorHandler on_error_;
};

}  // namespace corvane
