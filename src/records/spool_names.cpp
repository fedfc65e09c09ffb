/*
 * Tells a message, a record beside one and an intake leftover apart by the name alone, never
 * touching the disk.
 */
#include "records/spool_names.h"

namespace corvane {

namespace {
constexpr std::string_view kRecordSuffixes[] = {".eml.done", ".eml.delivered", ".eml.env"};
constexpr std::string_view kOldScratch = "test.txt";
}  // namespace

bool IsMessageName(std::string_view name) {
  return name.size() > kMessageSuffix.size() && name.ends_with(kMessageSuffix);
}

std::optional<std::string> MessageOfRecord(std::string_view name) {
  for (std::string_view suffix : kRecordSuffixes) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      // Each record suffix begins with ".eml", which stays: "a.eml.done" has 10 characters, and 10
      // - 9 + 4 = 5 leaves "a.eml".
      return std::string(name.substr(0, name.size() - suffix.size() + kMessageSuffix.size()));
    }
  }
  return std::nullopt;
}

bool IsIntakeLeftover(std::string_view name) {
  if (name.ends_with(kIntakeSuffix) || name == kOldScratch) return true;
  // "test.txt.tmp-" and the six characters a temporary name draws.
  const std::string prefix = std::string(kOldScratch) + ".tmp-";
  // The exact length, 13 + 6 = 19, keeps longer names from passing.
  return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

}  // namespace corvane
