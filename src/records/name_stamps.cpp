/*
 * Builds names from a prefix, the clock and the regional formats, then turns characters that would
 * break a name into dashes. Only the generated part is replaced, so the protocol folder keeps its
 * slashes.
 */
#include "records/name_stamps.h"

#include "platform/shared_random.h"

namespace corvane {

namespace {
std::string Replace(std::string text, std::string_view chars) {
  for (char& c : text) {
    if (chars.find(c) != std::string_view::npos) c = '-';
  }
  return text;
}
}  // namespace

NameStamps::NameStamps(const Clock& clock, const TimeFormats& formats, std::string protocol_folder)
    : clock_(clock), formats_(formats), protocol_folder_(std::move(protocol_folder)) {}

std::string NameStamps::Now() const { return formats_.DateTimeText(clock_.Now().tm); }

std::string NameStamps::MakeDailyLogName(std::string_view prefix) const {
  std::string s = std::string(prefix) + formats_.ShortDate(clock_.Now().tm);
  // The length 4 puts the NUL into the set, which a plain literal would end at; a short date of
  // 5/6/2024 becomes 5-6-2024.
  return protocol_folder_ + Replace(std::move(s), std::string_view(":./\0", 4)) + ".txt";
}

std::string NameStamps::MakeUniqueStamp(std::string_view prefix) const {
  int ms = clock_.Now().millisecond;
  std::string dt = formats_.DateTimeText(clock_.Now().tm);  // the clock is read again
  std::uint32_t r = DrawSharedRandom(100);
  std::string s = std::string(prefix) + dt + "-" + std::to_string(ms) + "-" + std::to_string(r);
  return Replace(std::move(s), std::string_view(":. /\0", 5));
}

}  // namespace corvane
