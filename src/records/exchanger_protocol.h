// The exchanger protocol: one line per delivery and test message, appended to the daily
// file while its "Active" box is on, and shown in the views whatever the box says.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "model/model.h"
#include "records/settings_model.h"

namespace corvane {

class ExchangerProtocol {
 public:
  ExchangerProtocol(std::string file_name, const SettingsModel& settings, Model* model = nullptr);

  // WriteExchangerProtocol: with the box on, opens the file for appending (creating it),
  // writes the line and CR LF, and closes it; a failure throws FileWriteError and the line
  // is not shown. Then the line is added to the page's view (kExchangerProtocolView).
  // Any thread; one line at a time.
  void Write(const std::string& line);

  // Runs `f(file name)` while no line is written, so a view replaced from the file, or the
  // file emptied with its view, keeps the order of the lines written around it. `f` must
  // not write to this protocol.
  void WithFileHeld(const std::function<void(const std::string&)>& f) const;

  void SwitchTo(const std::string& file_name);
  std::string FileName() const;

 private:
  const SettingsModel& settings_;
  Model* const model_;
  mutable std::mutex mutex_;  // guards file_name_, and each line's append with its view line
  std::string file_name_;
};

}  // namespace corvane
