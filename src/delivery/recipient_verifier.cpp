/*
 * Tells whether the exchanger knows a recipient, from a kept answer or by asking. A check looks in
 * the cache and takes a question slot under the mutex, asks with the mutex free, then locks again
 * to record the outcome. Settings may change during that gap, so state is tied to a string made
 * from the account, and an outcome is recorded only while that string is still current. Failures
 * set a pause or a login block instead of a kept answer.
 */
#include "delivery/recipient_verifier.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "delivery/delivery_progress.h"
#include "platform/connection.h"
#include "platform/whole_number.h"

namespace corvane {

RecipientVerifier::RecipientVerifier(const SettingsModel& settings, const NameStamps& stamps, Model& model,
                                     const CancelSignal* cancel, ExchangerTimeouts timeouts,
                                     std::chrono::milliseconds limit)
    : settings_(settings), stamps_(stamps), model_(model), cancel_(cancel), client_(timeouts, cancel), limit_(limit) {}

// Text that is no whole number falls back to the setting's default, then to 0. The result is held
// to 0..10080 minutes: 20000 becomes 10080, and 0 makes an answer expire at once.
std::chrono::minutes RecipientVerifier::KeepFor(bool known) const {
  const Setting setting = known ? Setting::kVerifyKnownMinutes : Setting::kVerifyUnknownMinutes;
  std::optional<std::int32_t> minutes = ParseWholeNumber(settings_.Text(setting));
  if (!minutes) minutes = ParseWholeNumber(std::string(KeyOf(setting).read_default));
  return std::chrono::minutes(std::clamp<std::int32_t>(minutes.value_or(0), 0, 7 * 24 * 60));  // a week at most
}

// Settings are read anew on each call, so a changed account is noticed at the next Check or Kept.
// A port that does not parse becomes 0.
std::string RecipientVerifier::Exchanger(ExchangerAccount& account) const {
  account.host = settings_.Text(Setting::kExchangerHost);
  account.user = settings_.Text(Setting::kExchangerUser);
  account.password = settings_.Text(Setting::kExchangerPassword);
  account.port = ParseWholeNumber(settings_.Text(Setting::kExchangerPort)).value_or(0);
  // The password only as a hash: a refused login waits for any change of the account.
  return account.host + ":" + std::to_string(account.port) + ":" + account.user + ":" +
         std::to_string(std::hash<std::string>{}(account.password));
}

void RecipientVerifier::FollowExchanger(const std::string& exchanger) {
  // Answers of another exchanger, or another account, say nothing of this one; its
  // failures neither.
  if (exchanger == cache_exchanger_) return;
  // asking_ is not reset here: questions still under way for the former account give back their
  // own slots.
  cache_.clear();
  cache_exchanger_ = exchanger;
  paused_until_ = {};
  login_refused_ = false;
}

RecipientAnswer RecipientVerifier::Kept(const std::string& recipient) {
  ExchangerAccount account;
  const std::string exchanger = Exchanger(account);
  std::lock_guard lock(mutex_);
  FollowExchanger(exchanger);
  auto found = cache_.find(RecipientKey(recipient));
  // An expired entry counts as none but stays in the map until it is overwritten or the cache is
  // pruned.
  if (found == cache_.end() || found->second.until <= std::chrono::steady_clock::now()) return RecipientAnswer::kUnsure;
  return found->second.known ? RecipientAnswer::kKnown : RecipientAnswer::kUnknown;
}

RecipientAnswer RecipientVerifier::Check(const std::string& recipient) {
  if (recipient.size() > kMaxAddress) return RecipientAnswer::kUnsure;
  const std::string key = RecipientKey(recipient);
  ExchangerAccount account;
  const std::string exchanger = Exchanger(account);
  {
    std::lock_guard lock(mutex_);
    FollowExchanger(exchanger);
    auto found = cache_.find(key);
    if (found != cache_.end() && found->second.until > std::chrono::steady_clock::now()) {
      return found->second.known ? RecipientAnswer::kKnown : RecipientAnswer::kUnknown;
    }
    // Tested after the cache, so kept answers still serve during a pause or after a refused login.
    // A recipient turned away here is neither counted nor announced.
    if (asking_ >= kMaxQuestionsAtOnce || login_refused_ || std::chrono::steady_clock::now() < paused_until_) {
      return RecipientAnswer::kUnsure;
    }
    // Raised under the same lock as the test above, so two threads cannot both take the last slot.
    ++asking_;
  }
  // The slot is given back whatever happens while the exchanger is asked.
  struct Slot {
    RecipientVerifier& verifier;
    // Locks the mutex itself, so a Slot must end while its thread does not hold it; hence the
    // inner block around the question.
    ~Slot() {
      std::lock_guard lock(verifier.mutex_);
      --verifier.asking_;
    }
  };
  RecipientAnswer answer;
  {
    Slot slot{*this};
    try {
      exchanger_tls_.Apply(account);
      answer = client_.VerifyRecipient(account, recipient, limit_);
    } catch (const TlsSetupError&) {
      answer = RecipientAnswer::kUnavailable;  // the sweep says why
    }
  }
  // Let go by a stop, the question has no answer: no pause and nothing kept, and its session
  // answers for now (it is ending anyway).
  if (cancel_ != nullptr && cancel_->Raised()) throw Cancelled("Cancelled");
  {
    std::lock_guard lock(mutex_);
    // A late failure of the former account must not pause or block the new one.
    if (exchanger == cache_exchanger_) {
      if (answer == RecipientAnswer::kUnavailable)
        paused_until_ = std::chrono::steady_clock::now() + kPauseAfterUnavailable;
      if (answer == RecipientAnswer::kLoginRefused) login_refused_ = true;
    }
  }
  if (answer == RecipientAnswer::kKnown || answer == RecipientAnswer::kUnknown) {
    Keep(key, answer == RecipientAnswer::kKnown, exchanger);
  }
  // The status gets the exact answer, while the caller sees an outage and a refused login alike as
  // kUnsure.
  Announce(recipient, answer);
  return answer == RecipientAnswer::kKnown || answer == RecipientAnswer::kUnknown ? answer : RecipientAnswer::kUnsure;
}

void RecipientVerifier::Keep(const std::string& key, bool known, const std::string& exchanger) {
  const auto now = std::chrono::steady_clock::now();
  const auto until = now + KeepFor(known);
  std::lock_guard lock(mutex_);
  if (exchanger != cache_exchanger_) return;  // the settings changed while it was asked
  // Tested before the insert, even for a key already present, so the map never exceeds kMaxCached
  // entries.
  if (cache_.size() >= kMaxCached) {
    std::erase_if(cache_, [now](const auto& entry) { return entry.second.until <= now; });
    if (cache_.size() >= kMaxCached) cache_.clear();
  }
  cache_[key] = {known, until};
}

void RecipientVerifier::Announce(const std::string& recipient, RecipientAnswer answer) {
  const char* said = answer == RecipientAnswer::kKnown          ? "known"
                     : answer == RecipientAnswer::kUnknown      ? "unknown"
                     : answer == RecipientAnswer::kUnavailable  ? "exchanger unavailable, taken"
                     : answer == RecipientAnswer::kLoginRefused ? "login refused by the exchanger, taken"
                                                                : "no answer, taken";
  // Held across the model calls so that counts arrive in order; a model calling back into this
  // verifier from them would deadlock.
  std::lock_guard lock(mutex_);
  ++lookups_;
  model_.CounterChanged(ModelItem::kRecipientLookupCounter, lookups_);
  model_.TextChanged(ModelItem::kRecipientLookupStatus,
                     "Last Recipient Lookup: " + stamps_.Now() + " -> " + recipient + " " + said);
}

long RecipientVerifier::LookupCount() const {
  std::lock_guard lock(mutex_);
  return lookups_;
}

// Lifts the login block too, but leaves the lookup count and the slots in use alone.
void RecipientVerifier::Clear() {
  std::lock_guard lock(mutex_);
  cache_.clear();
  paused_until_ = {};
  login_refused_ = false;
}

}  // namespace corvane
