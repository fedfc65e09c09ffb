#include "delivery/exchanger_session.h"

#include "delivery/exchanger_dialogue.h"

namespace corvane {

ExchangerSession::ExchangerSession(const ExchangerClient& client) : client_(client) {}

ExchangerSession::~ExchangerSession() { Close(); }

SendResult ExchangerSession::Send(const ExchangerAccount& account, const std::string& sender,
                                  const std::vector<std::string>& recipients, MessageSource& message,
                                  const std::function<void(const SendResult&)>& on_delivered) {
  SendResult sent = client_.Send(account, sender, recipients, message, on_delivered, &kept_);
  if (sent.outcome == SendOutcome::kDelivered) ++taken_;
  return sent;
}

void ExchangerSession::Close() { EndKeptDialogue(kept_); }

}  // namespace corvane
