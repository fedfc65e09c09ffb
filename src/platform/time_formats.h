// The regional date and time texts: the short date (%x) and long time (%X) of an LC_TIME
// locale, and the date-time text built from them.
#pragma once

#include <locale.h>
#include <ctime>
#include <string>

namespace corvane {

class TimeFormats {
 public:
  // The locale named, or the process environment's LC_TIME for "". Throws
  // std::runtime_error when the locale is not installed.
  explicit TimeFormats(const std::string& locale_name = "");
  ~TimeFormats();
  TimeFormats(const TimeFormats&) = delete;
  TimeFormats& operator=(const TimeFormats&) = delete;

  std::string ShortDate(const std::tm& time) const;
  std::string LongTime(const std::tm& time) const;

  // The short date, then one blank and the long time unless it is exactly midnight.
  std::string DateTimeText(const std::tm& time) const;

 private:
  std::string Format(const char* pattern, const std::tm& time) const;
  locale_t locale_;
};

}  // namespace corvane
