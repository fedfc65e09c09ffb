#include "delivery/delivery_settlement.h"

#include <algorithm>
#include <cerrno>

#include "platform/file_lines.h"

namespace corvane {

namespace {

std::string Listed(const std::vector<RecipientReply>& replies) {
  std::string out;
  for (const auto& r : replies) out += (out.empty() ? "" : ", ") + r.address + " (" + r.reply + ")";
  for (char& c : out) {
    // A line break in a reply would split the diagnostic line. The cast keeps bytes from 0x80 up,
    // as in UTF-8, from counting as negative and being replaced.
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return out;
}

Settlement Delivered(const SendResult& sent, Settlement settled) {
  if (!sent.deferred.empty()) {
    // 452: this transaction took all it can (RFC 5321 4.5.3.1.10); the rest go now.
    const bool too_many = std::any_of(sent.deferred.begin(), sent.deferred.end(),
                                      [](const RecipientReply& r) { return r.reply.starts_with("452"); });
    if (too_many && !sent.cancelled) {
      settled.status = SpoolFileStatus::kMoreRecipients;
      return settled;
    }
    settled.said = "delivered to " + std::to_string(sent.accepted.size()) + " recipients; it waits in the spool for " +
                   Listed(sent.deferred);
    return settled;
  }
  settled.fate = SpoolFileFate::kDisposed;
  settled.status = SpoolFileStatus::kDone;
  // QUIT not answered 221 skips the records, as the exchanger's fault; the message is
  // delivered all the same. A stop of our own is no such fault, and a connection kept for
  // the next message, its dialogue in step, has no QUIT of this message to answer.
  settled.record_delivery = sent.quit_answered || sent.kept_open || sent.cancelled;
  return settled;
}

}  // namespace

Settlement SettleSend(const SendResult& sent, std::size_t asked, bool delivered_before) {
  Settlement settled;
  // With 2 asked, 2 refused and an earlier delivery, the message is finished; without that
  // delivery, or with only 1 of the 2 refused, it is put aside.
  const bool last_ones_refused = sent.outcome == SendOutcome::kPermanentFailure && sent.deferred.empty() &&
                                 sent.refused.size() == asked && delivered_before;
  if (sent.outcome != SendOutcome::kPermanentFailure || last_ones_refused) {
    // A message put aside names its refusal in its own line.
    for (const RecipientReply& refused : sent.refused) {
      settled.refused_said.push_back("not delivered to " + Listed({refused}) + ", refused for good");
    }
  }
  // After a delivery the sweep's callback has already disposed of the file or recorded the
  // refusals at the 250.
  settled.keep_refused = sent.outcome != SendOutcome::kDelivered && !sent.refused.empty();
  switch (sent.outcome) {
    case SendOutcome::kDelivered: return Delivered(sent, std::move(settled));
    case SendOutcome::kPermanentFailure:
      settled.status = SpoolFileStatus::kDone;
      settled.fate = last_ones_refused ? SpoolFileFate::kFinished : SpoolFileFate::kPutAside;
      if (!last_ones_refused) settled.reason = "refused: " + sent.Describe();
      return settled;
    case SendOutcome::kTemporaryFailure:
      if (sent.cancelled) {
        settled.status = SpoolFileStatus::kCancelled;
        return settled;
      }
      settled.said = "not delivered, it waits in the spool: " + sent.Describe();
      if (sent.exchanger_unavailable) settled.status = SpoolFileStatus::kExchangerUnavailable;
      return settled;
  }
  return settled;
}

Settlement SettleUnreadable(int error, int unreadable_ticks, const std::string& why) {
  Settlement settled;
  if (error == ENOENT) {
    settled.fate = SpoolFileFate::kGone;  // gone meanwhile: nothing left to deliver
    settled.status = SpoolFileStatus::kDone;
    return settled;
  }
  // A passing error hands the count back unchanged, neither adding a try nor starting over.
  if (IsPassingError(error)) {
    settled.said = "not delivered, it waits in the spool: " + why;
    settled.unreadable_ticks = unreadable_ticks;
    return settled;
  }
  // With 3 failures before, this is try 4 of 5 and the file waits; with 4 before, it is put aside.
  const int tries = unreadable_ticks + 1;
  if (tries >= kMaxUnreadableTicks) {
    settled.fate = SpoolFileFate::kPutAside;
    settled.status = SpoolFileStatus::kDone;
    settled.reason = "unreadable: " + why;
    return settled;
  }
  settled.said =
      "cannot be read (" + std::to_string(tries) + " of " + std::to_string(kMaxUnreadableTicks) + " tries): " + why;
  settled.unreadable_ticks = tries;
  return settled;
}

}  // namespace corvane
