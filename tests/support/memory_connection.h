// A Connection over memory: the client's bytes are given up front, in chunks, and what the
// server writes is collected. For unit tests and the fuzzer.
#pragma once

#include <deque>
#include <string>

#include "platform/connection.h"

namespace corvane::testing {

class MemoryConnection : public Connection {
 public:
  // Each chunk comes out of one Read, cut to the reader's size.
  explicit MemoryConnection(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}

  std::size_t Read(char* buffer, std::size_t size, std::chrono::milliseconds) override {
    if (shut_ || chunks_.empty()) return 0;
    std::string& front = chunks_.front();
    std::size_t n = std::min(size, front.size());
    front.copy(buffer, n);
    front.erase(0, n);
    if (front.empty()) chunks_.pop_front();
    return n;
  }
  void Write(std::string_view bytes, std::chrono::milliseconds) override {
    if (shut_) throw ConnectionError("closed");
    written_.append(bytes);
  }
  void Shutdown() override { shut_ = true; }
  Endpoint Peer() const override { return {"192.0.2.77", 40000}; }
  Endpoint Local() const override { return {"127.0.0.1", 25}; }

  const std::string& Written() const { return written_; }

 private:
  std::deque<std::string> chunks_;
  std::string written_;
  bool shut_ = false;
};

}  // namespace corvane::testing
