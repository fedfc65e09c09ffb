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
  // RSET after a refusal; its own failure changes nothing about the outcome. False when it
  // was not answered 250: the dialogue may then be out of step and must not go on.
  bool ResetQuietly();

  ExchangerLink& Link() { return *link_; }

 private:
  std::vector<std::string> Greet(std::string& step);
  void Login(const ExchangerAccount& account, std::string& step);

  std::unique_ptr<ExchangerLink> link_;
};

// A new connection to the exchanger. Throws DialogueError (unavailable) or Cancelled.
using ExchangerConnector = std::function<std::unique_ptr<ExchangerLink>()>;

// A connection left open after a message, greeted (and logged in) for `account`, so the next
// message of the sweep begins at its RSET.
struct KeptDialogue {
  ExchangerDialogue dialogue;
  ExchangerAccount account;  // what it was opened for: another account opens another
  bool pipelining = false;
  std::string tls;          // as SendResult::tls says it
  std::string tls_failure;  // the handshake's failure when it runs in the clear
};

// Why the message is not even tried: an address that could change its command
// (kPermanentFailure, nothing sent), or no exchanger to connect to. Nothing when it may go.
std::optional<SendResult> RefuseBeforeConnecting(const ExchangerAccount& account, const std::string& sender,
                                                 const std::vector<std::string>& recipients);

// One message, as ExchangerClient::Send describes it, over the links `connect` opens: a
// second one, in the clear, only when the first one's TLS handshake failed and TLS is not
// required.
// With `kept`, the message goes over the connection it holds for the same account, and the
// connection is left there afterwards instead of ending with QUIT, unless the dialogue can
// no longer go on (a time-out, a lost connection, a stop, a 421). A kept connection the
// exchanger has dropped meanwhile costs nothing: the message goes again over a new one, as
// nothing of it can have been taken before its text was sent.
SendResult SendMessage(const ExchangerConnector& connect, const ExchangerAccount& account, const std::string& sender,
                       const std::vector<std::string>& recipients, MessageSource& message,
                       const std::function<void(const SendResult&)>& on_delivered,
                       std::unique_ptr<KeptDialogue>* kept = nullptr);

// Ends a kept connection with QUIT; its reply is awaited as any other, a stop ends the wait.
void EndKeptDialogue(std::unique_ptr<KeptDialogue>& kept);

}  // namespace corvane
