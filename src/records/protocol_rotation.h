// The rotation duty of the sweep tick: when the date has changed since the last switch,
// both protocol files move on to the names of the new day.
#pragma once

#include <ctime>
#include <string>

#include "platform/clock.h"
#include "records/exchanger_protocol.h"
#include "records/name_stamps.h"
#include "records/session_protocol.h"

namespace corvane {

class ProtocolRotation {
 public:
  // The log date starts at today: a start never rotates.
  ProtocolRotation(const Clock& clock, const NameStamps& stamps, ExchangerProtocol& exchanger,
                   SessionProtocol& session);

  void Run();

 private:
  static std::string DateOf(const std::tm& tm);

  const Clock& clock_;
  const NameStamps& stamps_;
  ExchangerProtocol& exchanger_;
  SessionProtocol& session_;
  std::string log_date_;  // control thread only
};

}  // namespace corvane
