// The domain lookup of the operator's test page, asked of the DNS server of the settings.
#pragma once

#include <string>

#include "platform/cancel_signal.h"
#include "records/settings_model.h"

namespace corvane {

class DomainLookup {
 public:
  // `port`: of the DNS server (tests use another than 53); `cancel` raised ends a wait.
  DomainLookup(const SettingsModel& settings, unsigned port, const CancelSignal& cancel);

  // The address the DNS server gives for `name`, or "" (no answer within 5 seconds, ...).
  std::string Resolve(const std::string& name) const;

 private:
  const SettingsModel& settings_;
  const unsigned port_;
  const CancelSignal& cancel_;
};

}  // namespace corvane
