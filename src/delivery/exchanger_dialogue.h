// The dialogue with the exchanger, apart from the socket: which commands go in which order,
// and what each reply code decides. It runs over any ExchangerLink, so a script of replies
// can drive it as well as the exchanger.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delivery/exchanger_client.h"
#include "delivery/exchanger_link.h"
#include "delivery/message_source.h"

namespace corvane {

// The commands of one connection, each line checked before any is written.
class ExchangerDialogue {
 public:
  explicit ExchangerDialogue(std::unique_ptr<ExchangerLink> link) : link_(std::move(link)) {}

  // The way to a transaction: the greeting, EHLO (HELO when refused), STARTTLS when offered
  // and `use_tls` (and EHLO again over TLS), the login when a user is set and offered.
  // Returns the keywords the exchanger offers now; `step` follows what is being done.
  // Throws DialogueError (TlsFailed for the handshake) or the connection's errors.
  std::vector<std::string> Open(const ExchangerAccount& account, bool use_tls, std::string& step);

  // Every command line passes here: all of them are checked before any is written.
  void SendCommands(const std::vector<std::string>& lines);
  ExchangerReply Read(const std::string& step) { return link_->Read(step); }
  // `step` names the command in errors; credentials pass a name that hides them.
  ExchangerReply Command(const std::string& line, const std::string& step);
  ExchangerReply Command(const std::string& line) { return Command(line, line); }
  // Sends the line and fails the dialogue unless one of the codes answers.
  ExchangerReply Expect(const std::string& line, std::initializer_list<int> codes, const std::string& step);
  // RSET after a refusal; its own failure changes nothing about the outcome.
  void ResetQuietly();

  ExchangerLink& Link() { return *link_; }

 private:
  std::vector<std::string> Greet(std::string& step);
  void Login(const ExchangerAccount& account, std::string& step);

  std::unique_ptr<ExchangerLink> link_;
};

// A new connection to the exchanger. Throws DialogueError (unavailable) or Cancelled.
using ExchangerConnector = std::function<std::unique_ptr<ExchangerLink>()>;

// Why the message is not even tried: an address that could change its command
// (kPermanentFailure, nothing sent), or no exchanger to connect to. Nothing when it may go.
std::optional<SendResult> RefuseBeforeConnecting(const ExchangerAccount& account, const std::string& sender,
                                                 const std::vector<std::string>& recipients);

// One message, as ExchangerClient::Send describes it, over the links `connect` opens: a
// second one, in the clear, only when the first one's TLS handshake failed and TLS is not
// required.
SendResult SendMessage(const ExchangerConnector& connect, const ExchangerAccount& account, const std::string& sender,
                       const std::vector<std::string>& recipients, MessageSource& message,
                       const std::function<void(const SendResult&)>& on_delivered);

}  // namespace corvane
