// Buffered line reading for a session: lines end at LF (one CR before it is dropped), with
// the 16384-byte line limit. Does no I/O of its own beyond Connection::Read.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/connection.h"

namespace corvane {

struct LineTooLong : ConnectionError {
  using ConnectionError::ConnectionError;
};

class LineReader {
 public:
  static constexpr std::size_t kMaxLine = 16384;  // bytes before the LF, a CR included
  static constexpr std::size_t kChunk = 32768;

  // Sees the received bytes as the network delivered them, one call per chunk. A chunk
  // that held a masked line arrives cut at that line, the line replaced by OnMasked.
  struct Observer {
    std::function<void(std::string_view chunk)> on_received;
    std::function<void()> on_masked;
  };

  LineReader(Connection& connection, std::chrono::milliseconds idle_timeout);

  void SetObserver(Observer observer) { observer_ = std::move(observer); }

  // Returns the next line without its line end. Throws ConnectionError when the peer
  // closed before a line was complete, LineTooLong past the limit, ReadTimeout when idle.
  // A masked line never reaches the observer in readable form.
  std::string ReadLine(bool masked = false);

  // Reports the bytes that arrived but were never taken as lines (the session is over).
  void FlushUnread();

 private:
  void Fill();
  void Consume(std::size_t new_pos, bool masked, std::size_t line_start);
  void Report(std::size_t end);
  void Compact();

  Connection& connection_;
  std::chrono::milliseconds idle_timeout_;
  Observer observer_;
  std::unique_ptr<char[]> chunk_;      // one network read, copied into buffer_
  std::string buffer_;
  std::size_t pos_ = 0;                 // next unread byte
  std::size_t reported_ = 0;            // bytes before this were handed to the observer
  std::deque<std::size_t> chunk_ends_;  // where each network read ended, in buffer_
};

}  // namespace corvane
