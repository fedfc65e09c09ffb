// The clear-time duty of the sweep tick: at the first tick of each new period of ClearTime
// hours (counted from midnight), the grey list is emptied and, when the operator chose so,
// the IP verdict lists too.
#pragma once

#include <ctime>
#include <string>

#include "platform/clock.h"
#include "records/settings_model.h"
#include "rules/block_list.h"
#include "rules/greylist.h"

namespace corvane {

class ClearTimeDuty {
 public:
  // The period hour starts at the hour of now: a start never clears.
  ClearTimeDuty(const Clock& clock, const SettingsModel& settings, Greylist& greylist, BlockList& block_list);

  // A failing clear of the grey list throws (after the period hour moved on), so the IP
  // lists of that tick stay.
  void Run();

  int PeriodHour() const { return period_hour_; }
  // The period of `hours` hours that `time` falls in, e.g. "2026-12-15T06/3".
  static std::string PeriodName(const std::tm& time, int hours);
  void SetPeriodHour(int hour) { period_hour_ = hour; }

 private:
  const Clock& clock_;
  const SettingsModel& settings_;
  Greylist& greylist_;
  BlockList& block_list_;
  int period_hour_;  // control thread only
};

}  // namespace corvane
