// The exchanger protocol: one line per delivery and test message, appended to the daily
// file while its "Active" box is on, and shown in the views whatever the box says.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "records/settings_model.h"

namespace corvane {

class ExchangerProtocol {
 public:
  using Observer = std::function<void(const std::string& line)>;

  ExchangerProtocol(std::string file_name, const SettingsModel& settings);

  // WriteExchangerProtocol: with the box on, opens the file for appending (creating it),
  // writes the line and CR LF, and closes it; a failure throws FileWriteError and the line
  // is not shown. Then every observer sees the line.
  void Write(const std::string& line);

  void SwitchTo(const std::string& file_name);
  std::string FileName() const;

  void Subscribe(Observer observer);

 private:
  const SettingsModel& settings_;
  mutable std::mutex mutex_;  // guards file_name_ and observers_
  std::string file_name_;
  std::vector<Observer> observers_;
};

}  // namespace corvane
