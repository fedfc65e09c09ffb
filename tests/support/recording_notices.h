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
  void Diagnostic(const std::string& line) override {
    std::lock_guard lock(mutex_);
    diagnostics_.push_back(line);
  }
  // Message boxes, in order.
  std::vector<std::string> All() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    notices_.clear();
    diagnostics_.clear();
  }
  // Diagnostic lines, in order.
  std::vector<std::string> Diagnostics() const {
    std::lock_guard lock(mutex_);
    return diagnostics_;
  }
  // The diagnostic lines that hold `text`.
  std::vector<std::string> DiagnosticsWith(const std::string& text) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& line : diagnostics_) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  void Add(std::string text) {
    std::lock_guard lock(mutex_);
    notices_.push_back(std::move(text));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> notices_;
  std::vector<std::string> diagnostics_;
};

class RecordingSweepTimer : public SweepTimer {
 public:
  void SetRunning(bool running) override { this->running = running; }
  bool running = false;
};

}  // namespace corvane::testing
