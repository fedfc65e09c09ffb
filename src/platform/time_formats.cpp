/*
 * Formats calendar times through a locale object that each instance creates and frees itself, so
 * the process-wide setlocale state plays no part.
 */
#include "platform/time_formats.h"

#include <stdexcept>

namespace corvane {

TimeFormats::TimeFormats(const std::string& locale_name) {
  locale_ = newlocale(LC_TIME_MASK, locale_name.c_str(), static_cast<locale_t>(nullptr));
  if (locale_ == static_cast<locale_t>(nullptr)) {
    // An environment naming a locale that is not installed: fall back to C, as the C
    // library itself does.
    if (!locale_name.empty()) throw std::runtime_error("Locale not installed: " + locale_name);
    locale_ = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  }
}

TimeFormats::~TimeFormats() { freelocale(locale_); }

std::string TimeFormats::Format(const char* pattern, const std::tm& time) const {
  char buffer[256];
  std::size_t n = strftime_l(buffer, sizeof buffer, pattern, &time, locale_);
  // The returned length decides, not the buffer's contents: strftime_l gives 0 when the text does
  // not fit, and leaves the buffer unspecified then. Such a text comes back empty, just like one
  // that is really empty.
  return std::string(buffer, n);
}

std::string TimeFormats::ShortDate(const std::tm& time) const { return Format("%x", time); }

std::string TimeFormats::LongTime(const std::tm& time) const { return Format("%X", time); }

std::string TimeFormats::DateTimeText(const std::tm& time) const {
  std::string text = ShortDate(time);
  if (time.tm_hour != 0 || time.tm_min != 0 || time.tm_sec != 0) text += " " + LongTime(time);
  return text;
}

}  // namespace corvane
