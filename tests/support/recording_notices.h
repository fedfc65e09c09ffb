// What a model announces, collected for assertions: message boxes and the standard error
// report in order, and the diagnostic lines apart.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "model/model.h"

namespace corvane::testing {

class RecordingNotices {
 public:
  explicit RecordingNotices(Model& model)
      : subscription_(model.Subscribe([this](const ModelEvent& event) { Record(event); })) {}

  // Message boxes ("message: " and "error: "), in order.
  std::vector<std::string> All() const {
    std::lock_guard lock(mutex_);
    return notices_;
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
  void Clear() {
    std::lock_guard lock(mutex_);
    notices_.clear();
    diagnostics_.clear();
  }

 private:
  void Record(const ModelEvent& event) {
    std::lock_guard lock(mutex_);
    if (event.type == ModelEvent::Type::kMessage) notices_.push_back("message: " + event.text);
    if (event.type == ModelEvent::Type::kErrorReport) notices_.push_back("error: " + event.text);
    if (event.type == ModelEvent::Type::kDiagnostic) diagnostics_.push_back(event.text);
    if (event.type == ModelEvent::Type::kUpdateNotice) notices_.push_back("update notice: " + event.text);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> notices_;
  std::vector<std::string> diagnostics_;
  Model::Subscription subscription_;  // last: it calls Record until it goes
};

}  // namespace corvane::testing
