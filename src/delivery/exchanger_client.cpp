#include "delivery/exchanger_client.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "delivery/exchanger_dialogue.h"
#include "delivery/exchanger_socket_link.h"

namespace corvane {

namespace {

// What the reply to RCPT TO says of the recipient.
RecipientAnswer AnswerOf(const ExchangerReply& rcpt) {
  if (rcpt.code == 250 || rcpt.code == 251) return RecipientAnswer::kKnown;
  // Only "no such mailbox" (5.1.x) says unknown; a policy refusal (5.7.x, relaying
  // denied, a login wanted) or a reply without an enhanced code says nothing of the user.
  const bool mailbox = !rcpt.lines.empty() && rcpt.lines.front().starts_with("5.1.");
  if ((rcpt.code == 550 || rcpt.code == 551 || rcpt.code == 553) && mailbox) return RecipientAnswer::kUnknown;
  return RecipientAnswer::kUnsure;
}

}  // namespace

bool IsSafeCommandLine(std::string_view line) {
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool IsSafeMailbox(std::string_view address) {
  if (!IsSafeCommandLine(address)) return false;
  bool quoted = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    char c = address[i];
    if (quoted && c == '\\' && i + 1 < address.size()) {
      ++i;  // an escaped character inside quotes is part of the local part
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '<' || c == '>' || (!quoted && (c == ' ' || c == '\t'))) {
      return false;
    }
  }
  return !quoted;
}

std::string SendResult::Describe() const {
  std::string out = step + ": " + reply;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

ExchangerClient::ExchangerClient(ExchangerTimeouts timeouts, const CancelSignal* cancel)
    : timeouts_(timeouts), cancel_(cancel) {}

SendResult ExchangerClient::Send(const ExchangerAccount& account, const std::string& sender,
                                 const std::vector<std::string>& recipients, MessageSource& message,
                                 const std::function<void(const SendResult&)>& on_delivered,
                                 std::unique_ptr<KeptDialogue>* kept) const {
  auto connect = [&]() -> std::unique_ptr<ExchangerLink> {
    return std::make_unique<SocketLink>(ConnectToExchanger(account.host, account.port, timeouts_.connect, cancel_),
                                        cancel_, timeouts_);
  };
  return SendMessage(connect, account, sender, recipients, message, on_delivered, kept);
}

RecipientAnswer ExchangerClient::VerifyRecipient(const ExchangerAccount& account, const std::string& recipient,
                                                 std::chrono::milliseconds limit) const {
  if (!IsSafeMailbox(recipient)) return RecipientAnswer::kUnsure;
  if (account.host.empty() || account.port <= 0 || account.port > 65535) return RecipientAnswer::kUnavailable;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ExchangerTimeouts timeouts = timeouts_;
  timeouts.connect = std::min(timeouts.connect, limit);
  timeouts.reply = std::min(timeouts.reply, limit);  // also bounds each write
  bool opened = false;                               // greeted and logged in: a failure from here on is this question's
  try {
    std::optional<ExchangerDialogue> dialogue;
    auto open = [&](bool use_tls) {
      dialogue.reset();
      // A second connection (in the clear, after a failed handshake) gets what is left.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const auto connect = std::clamp(left, std::chrono::milliseconds(0), timeouts.connect);
      auto link = std::make_unique<SocketLink>(ConnectToExchanger(account.host, account.port, connect, cancel_),
                                               cancel_, timeouts);
      link->SetDeadline(deadline);
      dialogue.emplace(std::move(link));
      std::string step;
      dialogue->Open(account, use_tls, step);
    };
    try {
      try {
        open(true);
      } catch (const TlsFailed&) {
        if (account.require_tls) throw;
        open(false);
      }
    } catch (const DialogueError& e) {
      // Asking again would only lock the account.
      return e.step.starts_with("AUTH LOGIN") ? RecipientAnswer::kLoginRefused : RecipientAnswer::kUnavailable;
    }
    ExchangerDialogue& d = *dialogue;
    opened = true;
    if (d.Command("MAIL FROM:<>", "MAIL FROM").code != 250) return RecipientAnswer::kUnavailable;
    const ExchangerReply rcpt = d.Command("RCPT TO:<" + recipient + ">", "RCPT TO");
    try {
      d.SendCommands({"QUIT"});  // its reply is not waited for: the answer is known
    } catch (const std::exception&) {
    }
    return AnswerOf(rcpt);
  } catch (const Cancelled&) {
    return RecipientAnswer::kUnsure;
  } catch (const std::exception&) {
    // No answer in time or no connection: the recipient is taken as before.
    if (!opened) return RecipientAnswer::kUnavailable;
  }
  return RecipientAnswer::kUnsure;
}

}  // namespace corvane
