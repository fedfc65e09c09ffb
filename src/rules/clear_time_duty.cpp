/*
 * Compares the remembered hour with the hour now and, when they fall in different blocks of
 * ClearTime hours, clears under the name that PeriodName gives the new block.
 */
#include "rules/clear_time_duty.h"

#include <cstdio>

namespace corvane {

std::string ClearTimeDuty::PeriodName(const std::tm& time, int hours) {
  // Gateways that share their lists name the same period alike (their clocks in step).
  char name[48];
  std::snprintf(name, sizeof name, "%04d-%02d-%02dT%02d/%d", time.tm_year + 1900, time.tm_mon + 1, time.tm_mday,
                time.tm_hour / hours * hours, hours);
  return name;
}

ClearTimeDuty::ClearTimeDuty(const Clock& clock, const SettingsModel& settings, Greylist& greylist,
                             BlockList& block_list)
    : clock_(clock),
      settings_(settings),
      greylist_(greylist),
      block_list_(block_list),
      period_hour_(clock.Now().tm.tm_hour) {}

void ClearTimeDuty::Run() {
  const std::tm now = clock_.Now().tm;
  int hour = now.tm_hour;
  int hours = settings_.ClearTimeHours();
  // With 3 hours, 5 / 3 is 1 and 6 / 3 is 2, so the first tick at 6 clears; from 23 to 0 it is 7
  // against 0.
  if (period_hour_ / hours == hour / hours) return;
  period_hour_ = hour;
  const std::string period = PeriodName(now, hours);
  greylist_.ClearForPeriod(period);
  if (settings_.Bool(Setting::kAutoClearIpLists)) block_list_.ClearIpListsForPeriod(period);
}

}  // namespace corvane
