#include "server/envelope_checks.h"

#include "delivery/exchanger_client.h"
#include "platform/code_page.h"
#include "rules/accepted_domains.h"

namespace corvane {

EnvelopeChecks::EnvelopeChecks(const SettingsModel& settings, const NameStamps& stamps,
                               BlockedEntries& blocked_ips, BlockedEntries& blocked_senders,
                               BlockList& block_list, Greylist& greylist, RecipientVerifier* verifier)
    : settings_(settings),
      stamps_(stamps),
      blocked_ips_(blocked_ips),
      blocked_senders_(blocked_senders),
      block_list_(block_list),
      greylist_(greylist),
      verifier_(verifier) {}

TIdMailFromReply EnvelopeChecks::MailFrom(const TIdSMTPServerContext& context, const std::string& sender) {
  const std::string& client_ip = context.Peer.ip;
  if (settings_.Bool(Setting::BlockedIP) &&
      blocked_ips_.FindAndCount(client_ip, "Last Blocked IP Action: " + stamps_.Now() + " -> " + client_ip)) {
    return mfReject;
  }
  if (settings_.Bool(Setting::SLS_RBL) && block_list_.RefuseKnownSpamClient(client_ip, stamps_.Now())) {
    return mfReject;
  }
  if (settings_.Bool(Setting::BlockedEmail) &&
      blocked_senders_.FindAndCount(Cp1252Lower(sender),
                                    "Last Blocked Email Action: " + stamps_.Now() + " -> " + sender)) {
    return mfReject;
  }
  return mfAccept;
}

TIdRCPToReply EnvelopeChecks::RcptTo(const TIdSMTPServerContext& context, const std::string& recipient) {
  try {
    const std::string& sender = context.Sender;
    // Both go into the envelope the exchanger gets: nothing that could change a command.
    if (recipient.find('@') == std::string::npos || !IsSafeMailbox(recipient) ||
        (!sender.empty() && (sender.find('@') == std::string::npos || !IsSafeMailbox(sender)))) {
      return rtInvalid;
    }
    const AcceptedDomains domains(settings_.Text(Setting::AcceptedDomains));
    if (!context.Authenticated && !domains.AcceptsAddress(recipient)) return rtNoRelay;
    const std::string& client_ip = context.Peer.ip;
    if (settings_.Bool(Setting::SLS_RBL) && block_list_.ScreenClientIp(client_ip)) return rtBlockedIP;
    // The office's own mailboxes, asked about; a logged-in user's mail to the outside is not.
    const bool verify = verifier_ != nullptr && settings_.Bool(Setting::VerifyRecipients) &&
                        (!context.Authenticated || (!domains.Empty() && domains.AcceptsAddress(recipient)));
    // An answer kept spares the grey list a key for a mailbox that does not exist.
    if (verify && verifier_->Kept(recipient) == RecipientAnswer::kUnknown) return rtUnknownUser;
    if (settings_.Bool(Setting::Greylisting)) {
      switch (greylist_.GreylistRecipient(recipient, client_ip, sender)) {
        case GreylistVerdict::kKnown: break;
        case GreylistVerdict::kFirstContact: return rtGreylist;
        case GreylistVerdict::kDifferentDomain: return rtBlockedIP;
      }
    }
    // Last, so the exchanger is asked only for what every other check let through.
    if (verify && verifier_->Check(recipient) == RecipientAnswer::kUnknown) return rtUnknownUser;
    return rtAccept;
  } catch (...) {
    return rtDisabledTemp;
  }
}

}  // namespace corvane
