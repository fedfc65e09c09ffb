#include "rules/clear_time_duty.h"

namespace corvane {

ClearTimeDuty::ClearTimeDuty(const Clock& clock, const SettingsModel& settings, Greylist& greylist,
                             BlockList& block_list)
    : clock_(clock),
      settings_(settings),
      greylist_(greylist),
      block_list_(block_list),
      period_hour_(clock.Now().tm.tm_hour) {}

void ClearTimeDuty::Run() {
  int hour = clock_.Now().tm.tm_hour;
  int hours = settings_.ClearTimeHours();
  if (period_hour_ / hours == hour / hours) return;
  period_hour_ = hour;
  greylist_.Clear();
  if (settings_.Bool(Setting::kAutoClearIpLists)) block_list_.ClearIpLists();
}

}  // namespace corvane
