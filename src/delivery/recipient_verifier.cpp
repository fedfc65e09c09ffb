#include "delivery/recipient_verifier.h"

#include <algorithm>
#include <vector>

#include "delivery/delivery_progress.h"
#include "platform/whole_number.h"

namespace corvane {

RecipientVerifier::RecipientVerifier(const SettingsModel& settings, const NameStamps& stamps, Model& model,
                                     const CancelSignal* cancel, ExchangerTimeouts timeouts,
                                     std::chrono::milliseconds limit)
    : settings_(settings), stamps_(stamps), model_(model), client_(timeouts, cancel), limit_(limit) {}

std::chrono::minutes RecipientVerifier::KeepFor(bool known) const {
  const Setting setting = known ? Setting::VerifyKnownMinutes : Setting::VerifyUnknownMinutes;
  std::optional<std::int32_t> minutes = ParseWholeNumber(settings_.Text(setting));
  if (!minutes) minutes = ParseWholeNumber(std::string(KeyOf(setting).read_default));
  return std::chrono::minutes(std::max<std::int32_t>(0, minutes.value_or(0)));
}

RecipientAnswer RecipientVerifier::Check(const std::string& recipient) {
  const std::string key = RecipientKey(recipient);
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    auto found = cache_.find(key);
    if (found != cache_.end() && found->second.until > now) {
      return found->second.known ? RecipientAnswer::kKnown : RecipientAnswer::kUnknown;
    }
  }
  ExchangerAccount account;
  account.host = settings_.Text(Setting::eHost);
  account.user = settings_.Text(Setting::eUserid);
  account.password = settings_.Text(Setting::ePassword);
  account.port = ParseWholeNumber(settings_.Text(Setting::ePort)).value_or(0);
  RecipientAnswer answer = client_.VerifyRecipient(account, recipient, limit_);
  if (answer != RecipientAnswer::kUnsure) {
    const bool known = answer == RecipientAnswer::kKnown;
    const auto until = std::chrono::steady_clock::now() + KeepFor(known);
    std::lock_guard lock(mutex_);
    if (cache_.size() >= kMaxCached) {
      // Expired answers go first; if that is not enough, every answer goes.
      std::erase_if(cache_, [now](const auto& entry) { return entry.second.until <= now; });
      if (cache_.size() >= kMaxCached) cache_.clear();
    }
    cache_[key] = {known, until};
  }
  Announce(recipient, answer);
  return answer;
}

void RecipientVerifier::Announce(const std::string& recipient, RecipientAnswer answer) {
  const char* said = answer == RecipientAnswer::kKnown     ? "known"
                     : answer == RecipientAnswer::kUnknown ? "unknown"
                                                            : "no answer, taken";
  std::lock_guard lock(mutex_);
  ++lookups_;
  model_.CounterChanged(ModelItem::RecipientLookupCounter, lookups_);
  model_.TextChanged(ModelItem::RecipientLookupStatus,
                     "Last Recipient Lookup: " + stamps_.Now() + " -> " + recipient + " " + said);
}

long RecipientVerifier::LookupCount() const {
  std::lock_guard lock(mutex_);
  return lookups_;
}

void RecipientVerifier::Clear() {
  std::lock_guard lock(mutex_);
  cache_.clear();
}

}  // namespace corvane
