// The date of an Internet message header (RFC 5322): written from a local time with its
// offset, read back to a point in time.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// "Sun, 13 Dec 2026 05:30:40 +0100": weekday, day without a leading zero, month, year,
// time with seconds, the local offset from GMT (tm_gmtoff).
std::string FormatInternetDate(const std::tm& local);

// Day, month name, year (two or four digits), time with or without seconds and a zone
// (+hhmm, -hhmm, UT, GMT, Z or a North American name; none counts as GMT); a weekday and
// comments in parentheses may stand around them. Nothing for anything else.
std::optional<std::time_t> ParseInternetDate(std::string_view text);

}  // namespace corvane
