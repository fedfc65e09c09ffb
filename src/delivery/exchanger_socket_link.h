// The exchanger over TCP, and TLS after STARTTLS: every wait bounded, a stop ends it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "delivery/exchanger_client.h"
#include "delivery/exchanger_link.h"
#include "platform/cancel_signal.h"
#include "platform/line_reader.h"
#include "platform/socket_connection.h"
#include "platform/tls_connection.h"

namespace corvane {

// A connected socket to `host`:`port` within `timeout`; a raised `cancel` ends the wait.
// Throws DialogueError (the exchanger unavailable) or Cancelled.
int ConnectToExchanger(const std::string& host, int port, std::chrono::milliseconds timeout,
                       const CancelSignal* cancel);

// The link the program sends through; it owns `fd` from here on.
class SocketLink : public ExchangerLink {
 public:
  SocketLink(int fd, const CancelSignal* cancel, ExchangerTimeouts timeouts)
      : connection_(fd, cancel), reader_(connection_, timeouts.reply), timeouts_(timeouts), cancel_(cancel) {}

  // Every wait of a reply ends by `deadline` too (none: each has its own time).
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }

  void Write(std::string_view bytes) override { active_->Write(bytes, timeouts_.reply); }
  ExchangerReply Read(const std::string& step) override { return ReadBy(step, std::nullopt); }
  ExchangerReply ReadEndOfData(const std::string& step) override;
  bool CancelledInGrace() const override { return cancelled_in_grace_; }
  void StartTls(const ExchangerAccount& account) override;
  std::string TlsDescription() const override { return tls_ ? tls_->Version() + " " + tls_->Cipher() : std::string(); }

 private:
  // Without a `deadline` of its own, the link's holds.
  ExchangerReply ReadBy(const std::string& step, std::optional<std::chrono::steady_clock::time_point> deadline);

  SocketConnection connection_;
  std::unique_ptr<TlsConnection> tls_;  // over connection_, after STARTTLS
  Connection* active_ = &connection_;
  LineReader reader_;
  ExchangerTimeouts timeouts_;
  const CancelSignal* cancel_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool cancelled_in_grace_ = false;
};

}  // namespace corvane
