// A connected TCP socket as a session's Connection. Owns the descriptor. Every wait is
// bounded by its time-out and ends early when the cancel signal, if any, is raised.
#pragma once

#include "platform/cancel_signal.h"
#include "platform/connection.h"
#include "platform/file_io.h"

namespace corvane {

class SocketConnection : public Connection {
 public:
  explicit SocketConnection(int fd, const CancelSignal* cancel = nullptr);
  ~SocketConnection() override;
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  std::size_t Read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override;
  void Write(std::string_view bytes, std::chrono::milliseconds timeout) override;
  void Shutdown() override;
  Endpoint Peer() const override { return peer_; }
  Endpoint Local() const override { return local_; }

  // Waits from now on end early when `cancel` is raised (none for nullptr).
  void SetCancel(const CancelSignal* cancel) { cancel_ = cancel; }

 private:
  // Waits until the socket is ready for `events`; false on time-out. Throws Cancelled.
  bool Wait(short events, std::chrono::steady_clock::time_point deadline);

  UniqueFd fd_;
  const CancelSignal* cancel_;
  Endpoint peer_;
  Endpoint local_;
};

}  // namespace corvane
