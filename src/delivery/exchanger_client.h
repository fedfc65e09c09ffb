// The SMTP client that hands one message to the exchanger: EHLO "Corvane" (HELO when refused),
// AUTH LOGIN when a user id is set and offered, the envelope with or without PIPELINING, the
// message text and QUIT. Every wait is bounded and ends early when the program stops; no
// command line with a control character is ever written; the outcome says whether a later
// try can help.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "delivery/message_source.h"
#include "platform/cancel_signal.h"

namespace corvane {

struct ExchangerAccount {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
};

struct ExchangerTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::milliseconds reply{std::chrono::minutes(5)};  // also bounds each write
};

enum class SendOutcome {
  kDelivered,         // the end line was answered 250
  kTemporaryFailure,  // no connection, a time-out, a lost connection, a 4xx, a deferred
                      // recipient, a local read error: try again later
  kPermanentFailure,  // refused with a 5xx, or a command line that must not be sent
};

struct SendResult {
  SendOutcome outcome = SendOutcome::kTemporaryFailure;
  bool quit_answered = false;  // QUIT got 221
  // The exchanger could not be reached, did not greet, or stopped answering in time: the
  // sweep's other files need not try it again this tick.
  bool exchanger_unavailable = false;
  bool cancelled = false;  // the program is stopping (for a delivered message: during QUIT)
  std::string step;        // what was being done: "connect", "greeting", a command line
  std::string reply;       // the exchanger's reply line, or what went wrong locally

  // "<step>: <reply>", control characters shown as "?", for a diagnostic line.
  std::string Describe() const;
};

// True when the line holds no byte below 0x20 and no 0x7F: the only lines a command may be.
bool IsSafeCommandLine(std::string_view line);

class ExchangerClient {
 public:
  static constexpr const char* kEhloName = "Corvane";

  explicit ExchangerClient(ExchangerTimeouts timeouts = {}, const CancelSignal* cancel = nullptr);

  // Sends one message. `on_accepted` runs as soon as the end line was answered 250, before
  // QUIT, so the caller can mark the message delivered. A message whose envelope cannot be
  // written safely is refused before any connection is made.
  SendResult Send(const ExchangerAccount& account, const std::string& sender,
                  const std::vector<std::string>& recipients, MessageSource& message,
                  const std::function<void()>& on_accepted = {}) const;

 private:
  ExchangerTimeouts timeouts_;
  const CancelSignal* cancel_;
};

}  // namespace corvane
