/*
 * Checks that TimeFormats writes date and time in the manner of the named locale, and that
 * constructing it with an unknown locale throws.
 */
#include "platform/time_formats.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace corvane {
namespace {

TEST(TimeFormats, DateTimeTextFollowsTheLocaleAndDropsMidnight) {
  struct Case {
    std::string locale;
    LocalTime time;
    std::string text;
  };
  // Exactly 00:00:00 leaves the date alone, while one second later the time is back. The C locale
  // shortens the year to two digits.
  const std::vector<Case> cases = {
      {"C", MakeLocalTime(2026, 12, 13, 5, 30, 40), "12/13/26 05:30:40"},
      {"de_DE.UTF-8", MakeLocalTime(2026, 12, 13, 5, 30, 40), "13.12.2026 05:30:40"},
      {"en_US.UTF-8", MakeLocalTime(2026, 12, 13, 17, 30, 40), "12/13/2026 05:30:40 PM"},
      {"de_DE.UTF-8", MakeLocalTime(2026, 12, 14, 0, 0, 0), "14.12.2026"},
      {"de_DE.UTF-8", MakeLocalTime(2026, 12, 14, 0, 0, 1), "14.12.2026 00:00:01"},
  };
  for (const Case& c : cases) {
    TimeFormats formats(c.locale);
    EXPECT_EQ(formats.DateTimeText(c.time.tm), c.text) << c.locale;
  }
}

TEST(TimeFormats, UnknownLocaleIsAnError) { EXPECT_THROW(TimeFormats("xx_XX.nothing"), std::runtime_error); }

}  // namespace
}  // namespace corvane
