/*
 * Checks the names NameStamps builds from a clock, the locale's date format and a prefix. Daily
 * log names contain only the date, so a day's lines share a file; unique stamps add the time, the
 * milliseconds and a random draw. The clock is fixed, so all but the draw can be compared exactly.
 */
#include "records/name_stamps.h"

#include <gtest/gtest.h>

#include "support/fixed_clock.h"

namespace corvane {
namespace {

using testing::FixedClock;

TEST(NameStamps, DailyLogNameFollowsTheShortDate) {
  struct Case {
    std::string locale, prefix, name;
  };
  // Characters that do not suit a file name become dashes: a:b.c turns into a-b-c, and 13.12.2026
  // into 13-12-2026. The folder in front keeps its slashes.
  const std::vector<Case> cases = {
      {"de_DE.UTF-8", "SmtpServer_Logfile_", "/p/Protocol/SmtpServer_Logfile_13-12-2026.txt"},
      {"en_US.UTF-8", "Exchanger_Logfile_", "/p/Protocol/Exchanger_Logfile_12-13-2026.txt"},
      {"C", "SmtpServer_Logfile_", "/p/Protocol/SmtpServer_Logfile_12-13-26.txt"},
      {"de_DE.UTF-8", "a:b.c", "/p/Protocol/a-b-c13-12-2026.txt"},
  };
  for (const Case& c : cases) {
    FixedClock clock(MakeLocalTime(2026, 12, 13, 5, 30, 40, 123));
    TimeFormats formats(c.locale);
    NameStamps stamps(clock, formats, "/p/Protocol/");
    EXPECT_EQ(stamps.MakeDailyLogName(c.prefix), c.name) << c.locale;
    clock.Set(MakeLocalTime(2026, 12, 13, 23, 59, 59, 999));
    EXPECT_EQ(stamps.MakeDailyLogName(c.prefix), c.name) << "same date, same name";
  }
}

TEST(NameStamps, UniqueStampJoinsDateTimeMillisecondsAndDraw) {
  struct Case {
    std::string locale;
    LocalTime time;
    std::string prefix;
    std::string before_draw;  // the stamp up to the random part
  };
  // Milliseconds are not padded, so 7 stays 7. At midnight the locale text has no time, so the
  // milliseconds follow the date directly, as in 14-12-2026-42. The space before PM becomes a dash
  // too.
  const std::vector<Case> cases = {
      {"de_DE.UTF-8", MakeLocalTime(2026, 12, 13, 5, 30, 40, 123), "MSG_", "MSG_13-12-2026-05-30-40-123-"},
      {"de_DE.UTF-8", MakeLocalTime(2026, 12, 13, 5, 30, 40, 7), "MSG_", "MSG_13-12-2026-05-30-40-7-"},
      {"de_DE.UTF-8", MakeLocalTime(2026, 12, 14, 0, 0, 0, 42), "MSG_", "MSG_14-12-2026-42-"},
      {"en_US.UTF-8", MakeLocalTime(2026, 12, 13, 17, 30, 40, 123), "MSG_", "MSG_12-13-2026-05-30-40-PM-123-"},
      {"C", MakeLocalTime(2026, 12, 13, 5, 30, 40, 0), "", "12-13-26-05-30-40-0-"},
      {"de_DE.UTF-8", MakeLocalTime(2026, 12, 13, 5, 30, 40, 1), "a b:c.", "a-b-c-13-12-2026-05-30-40-1-"},
  };
  for (const Case& c : cases) {
    FixedClock clock(c.time);
    TimeFormats formats(c.locale);
    NameStamps stamps(clock, formats, "/p/Protocol/");
    // The draw is random, so many stamps are tried to meet both one-digit and two-digit values.
    for (int i = 0; i < 50; ++i) {
      std::string stamp = stamps.MakeUniqueStamp(c.prefix);
      // ASSERT ends the test on a mismatch, so the substr below never starts past the end of a
      // short stamp.
      ASSERT_EQ(stamp.substr(0, c.before_draw.size()), c.before_draw);
      std::string draw = stamp.substr(c.before_draw.size());
      // 0 to 99 in decimal, without leading zeros.
      ASSERT_TRUE(!draw.empty() && draw.size() <= 2 && draw.find_first_not_of("0123456789") == std::string::npos &&
                  (draw.size() == 1 || draw[0] != '0'))
          << stamp;
    }
  }
}

}  // namespace
}  // namespace corvane
