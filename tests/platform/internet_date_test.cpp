// Header dates written and read back.
#include "platform/internet_date.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace corvane {
namespace {

TEST(InternetDate, WritesWeekdayDayMonthYearTimeAndOffset) {
  LocalTime t = MakeLocalTime(2026, 12, 13, 5, 30, 40);
  // The offset is set by hand so that the result doesn't depend on the machine's time zone.
  t.tm.tm_gmtoff = 3600;
  EXPECT_EQ(FormatInternetDate(t.tm), "Sun, 13 Dec 2026 05:30:40 +0100");
  LocalTime u = MakeLocalTime(2027, 3, 1, 23, 5, 9);
  // Minus 16200 seconds: the sign applies to hours and minutes together, giving -0430.
  u.tm.tm_gmtoff = -(4 * 3600 + 30 * 60);
  EXPECT_EQ(FormatInternetDate(u.tm), "Mon, 1 Mar 2027 23:05:09 -0430");
}

TEST(InternetDate, ReadsTheFormsMailCarries) {
  const std::time_t base = 1797136240;  // 13 Dec 2026 04:30:40 GMT
  // EST is five hours behind GMT, so 23:30:40 on the 12th is 04:30:40 on the 13th. Without seconds
  // the time counts as 04:30:00, 40 less, and the year 26 is read as 2026.
  const std::pair<const char*, std::optional<std::time_t>> cases[] = {
      {"Sun, 13 Dec 2026 05:30:40 +0100", base},
      {"13 Dec 2026 04:30:40 GMT", base},
      {"Sun, 13 dec 26 04:30:40 +0000 (UTC)", base},
      {"Sat, 12 Dec 2026 23:30:40 EST", base},
      {"Sun, 13 Dec 2026 04:30 +0000", base - 40},
      {"13 Dec 2026 04:30:40", base},  // no zone: GMT
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"Sun, 32 Dec 2026 04:30:40 +0000", std::nullopt},
      {"Sun, 13 Foo 2026 04:30:40 +0000", std::nullopt},
      {"Sun, 13 Dec 2026 25:30:40 +0000", std::nullopt},
  };
  for (const auto& [text, when] : cases) EXPECT_EQ(ParseInternetDate(text), when) << text;
}

}  // namespace
}  // namespace corvane
