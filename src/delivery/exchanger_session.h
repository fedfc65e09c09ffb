// One connection to the exchanger for many messages, as one of the sweep's connections sends
// them one after another: opened for the first, each next message begins at its RSET (RFC
// 5321, 4.1.1.5), and it ends with QUIT at Close. A connection the exchanger dropped
// meanwhile is opened anew for the message at hand; one left unusable by a failure (a
// time-out, a lost connection, a stop, a 421) is closed, and the next message opens another.
// One thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "delivery/exchanger_client.h"

namespace corvane {

class ExchangerSession {
 public:
  explicit ExchangerSession(const ExchangerClient& client);
  ~ExchangerSession();  // Close
  ExchangerSession(const ExchangerSession&) = delete;
  ExchangerSession& operator=(const ExchangerSession&) = delete;

  // As ExchangerClient::Send, over the kept connection when it is for the same account.
  SendResult Send(const ExchangerAccount& account, const std::string& sender,
                  const std::vector<std::string>& recipients, MessageSource& message,
                  const std::function<void(const SendResult&)>& on_delivered = {});

  // QUIT on the kept connection, if any; bounded as every wait, a stop ends it.
  void Close();

  // Messages the exchanger took (250 to the end line) over this session's connections.
  long Taken() const { return taken_; }

 private:
  const ExchangerClient& client_;
  std::unique_ptr<KeptDialogue> kept_;
  long taken_ = 0;
};

}  // namespace corvane
