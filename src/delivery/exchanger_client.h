// The SMTP client that hands one message to the exchanger: EHLO "Corvane" (HELO when refused),
// AUTH LOGIN when a user id is set and offered, the envelope with or without PIPELINING, the
// message text and QUIT. Every wait is bounded; the outcome says whether a later try can help.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace corvane {

struct ExchangerAccount {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
};

struct ExchangerTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::milliseconds reply{std::chrono::minutes(5)};
};

enum class SendOutcome {
  kDelivered,         // the end line was answered 250
  kTemporaryFailure,  // no connection, a time-out, a lost connection, a 4xx: try again later
  kPermanentFailure,  // the exchanger refused the message with a 5xx
};

struct SendResult {
  SendOutcome outcome = SendOutcome::kTemporaryFailure;
  bool quit_answered = false;  // QUIT got 221
  std::string error;           // what went wrong, for tests and diagnostics
};

class ExchangerClient {
 public:
  static constexpr const char* kEhloName = "Corvane";

  explicit ExchangerClient(ExchangerTimeouts timeouts = {});

  // `message_text` is the dot-stuffed text without the end line.
  SendResult Send(const ExchangerAccount& account, const std::string& sender,
                  const std::vector<std::string>& recipients, const std::string& message_text) const;

 private:
  ExchangerTimeouts timeouts_;
};

}  // namespace corvane
