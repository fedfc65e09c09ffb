// A connected TCP socket as a session's Connection. Owns the descriptor.
#pragma once

#include "platform/connection.h"

namespace corvane {

class SocketConnection : public Connection {
 public:
  explicit SocketConnection(int fd);
  ~SocketConnection() override;
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  std::size_t Read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override;
  void Write(std::string_view bytes) override;
  void Shutdown() override;
  Endpoint Peer() const override { return peer_; }
  Endpoint Local() const override { return local_; }

 private:
  int fd_;
  Endpoint peer_;
  Endpoint local_;
};

}  // namespace corvane
