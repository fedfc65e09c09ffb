/*
 * Turns a broken-down local time into a message header date, and such a date back into a time_t.
 * ParseInternetDate() cuts the text into words and then reads them by position, not by searching
 * for what each might be. The clock fields are converted as if they were GMT and the zone's offset
 * is taken off last, so the machine's own time zone plays no part.
 */
#include "platform/internet_date.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

namespace corvane {

namespace {

constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::optional<int> Number(std::string_view text) {
  // Four digits are enough for a year or hhmm and keep the sum far from overflowing an int.
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The zone's offset east of GMT in seconds.
std::optional<long> Zone(std::string_view zone) {
  if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    std::optional<int> hhmm = Number(zone.substr(1));
    if (!hhmm || *hhmm % 100 >= 60) return std::nullopt;
    // "+0530" arrives as 530: 5 hours and 30 minutes, 19800 seconds.
    long seconds = (*hhmm / 100) * 3600L + (*hhmm % 100) * 60L;
    return zone[0] == '-' ? -seconds : seconds;
  }
  const std::pair<const char*, long> names[] = {{"UT", 0},   {"GMT", 0},  {"Z", 0},    {"EST", -5},
                                                {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7},
                                                {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
  for (const auto& [name, hours] : names) {
    if (SameLetters(zone, name)) return hours * 3600L;
  }
  return std::nullopt;
}

}  // namespace

std::string FormatInternetDate(const std::tm& local) {
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  // The sign is taken off first, or / and % would give negative parts: -12600 is written as '-',
  // 03 and 30.
  if (offset < 0) offset = -offset;
  char text[64];
  // The double remainder keeps the table index in range even for a negative field: -1 becomes 6
  // for a weekday.
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", kDays[(local.tm_wday % 7 + 7) % 7],
                local.tm_mday, kMonths[(local.tm_mon % 12 + 12) % 12], local.tm_year + 1900, local.tm_hour,
                local.tm_min, local.tm_sec, sign, offset / 3600, offset / 60 % 60);
  return text;
}

std::optional<std::time_t> ParseInternetDate(std::string_view text) {
  // Words, with comments dropped and "," and blanks as separators.
  std::vector<std::string_view> words;
  int depth = 0;
  std::size_t start = std::string_view::npos;
  // Runs one step past the end, where a blank stands in, so a word that reaches the end of the
  // text is stored too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ' ';
    // Inside a comment every character separates, so no word starts there. depth counts nested
    // parentheses, and one left open swallows the rest of the text.
    bool separator = c == ' ' || c == '\t' || c == ',' || c == '(' || c == ')' || depth > 0;
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (separator || c == '\r' || c == '\n') {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
  }
  std::size_t at = 0;
  // The weekday is not checked against kDays or against the date. Stored words have at least one
  // character, so [0][0] exists.
  if (!words.empty() && !std::isdigit(static_cast<unsigned char>(words[0][0]))) at = 1;  // the weekday
  if (words.size() < at + 4) return std::nullopt;
  std::optional<int> day = Number(words[at]);
  int month = -1;
  for (int m = 0; m < 12; ++m) {
    // The first three letters decide, so "Sept" and "September" both match "Sep".
    if (words[at + 1].size() >= 3 && SameLetters(words[at + 1].substr(0, 3), kMonths[static_cast<std::size_t>(m)]))
      month = m;
  }
  std::optional<int> year = Number(words[at + 2]);
  if (!day || *day < 1 || *day > 31 || month < 0 || !year) return std::nullopt;
  // The number of digits decides, not the value: "49" becomes 2049 and "50" becomes 1950, while
  // "0049" stays 49.
  if (words[at + 2].size() <= 2) *year += *year < 50 ? 2000 : 1900;
  std::string_view time = words[at + 3];
  int hour = 0, minute = 0, second = 0;
  std::size_t colon = time.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::size_t colon2 = time.find(':', colon + 1);
  std::optional<int> h = Number(time.substr(0, colon));
  std::optional<int> m =
      Number(time.substr(colon + 1, colon2 == std::string_view::npos ? std::string_view::npos : colon2 - colon - 1));
  std::optional<int> s = colon2 == std::string_view::npos ? std::optional<int>(0) : Number(time.substr(colon2 + 1));
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
  hour = *h;
  minute = *m;
  second = *s;
  long offset = 0;
  if (words.size() > at + 4) {
    std::optional<long> zone = Zone(words[at + 4]);
    // A zone that Zone() cannot read leaves the offset at 0 instead of failing the whole date.
    if (zone) offset = *zone;
  }
  std::tm utc{};
  utc.tm_year = *year - 1900;
  utc.tm_mon = month;
  utc.tm_mday = *day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  std::time_t when = timegm(&utc);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  // The offset counts east of GMT, so it is subtracted: 05:30:40 +0100 is 04:30:40 GMT.
  return when - offset;
}

}  // namespace corvane
