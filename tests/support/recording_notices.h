// Operator notices collected for assertions.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "rules/operator_notices.h"
#include "server/filter_server.h"

namespace corvane::testing {

class RecordingNotices : public OperatorNotices {
 public:
  void Show(const std::string& text) override { Add("message: " + text); }
  void ShowError(const std::string& text) override { Add("error: " + text); }
  std::vector<std::string> All() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }

 private:
  void Add(std::string text) {
    std::lock_guard lock(mutex_);
    notices_.push_back(std::move(text));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> notices_;
};

class RecordingSweepTimer : public SweepTimer {
 public:
  void SetRunning(bool running) override { this->running = running; }
  bool running = false;
};

}  // namespace corvane::testing
