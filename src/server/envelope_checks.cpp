// The checks at MAIL FROM and RCPT TO, in their fixed order: the first that refuses decides.
#include "platform/code_page.h"
#include "server/filter_server.h"

namespace corvane {

TIdMailFromReply FilterServer::IdSMTPServer1MailFrom(TIdSMTPServerContext& context,
                                                      const std::string& sender) {
  const std::string& client_ip = context.Peer.ip;
  if (settings_.Bool(Setting::BlockedIP) &&
      blocked_ips_.FindAndCount(client_ip, "Last Blocked IP Action: " + Now() + " -> " + client_ip)) {
    return mfReject;
  }
  if (settings_.Bool(Setting::SLS_RBL) && block_list_.RefuseKnownSpamClient(client_ip, Now())) {
    return mfReject;
  }
  if (settings_.Bool(Setting::BlockedEmail) &&
      blocked_senders_.FindAndCount(Cp1252Lower(sender),
                                    "Last Blocked Email Action: " + Now() + " -> " + sender)) {
    return mfReject;
  }
  return mfAccept;
}

TIdRCPToReply FilterServer::IdSMTPServer1RcptTo(TIdSMTPServerContext& context,
                                                const std::string& recipient) {
  try {
    const std::string& sender = context.Sender;
    if (recipient.find('@') == std::string::npos || sender.empty() ||
        sender.find('@') == std::string::npos) {
      return rtInvalid;
    }
    const std::string& client_ip = context.Peer.ip;
    if (settings_.Bool(Setting::SLS_RBL) && block_list_.ScreenClientIp(client_ip)) return rtBlockedIP;
    if (settings_.Bool(Setting::Greylisting)) return greylist_.GreylistRecipient(recipient, client_ip, sender);
    return rtAccept;
  } catch (...) {
    return rtDisabledTemp;
  }
}

}  // namespace corvane
