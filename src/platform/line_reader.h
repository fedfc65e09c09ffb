// Buffered line reading for a session: command lines end at LF (one CR before it is
// dropped), with the 16384-byte line limit; message data is read as it came, line by line,
// with no limit. Does no I/O of its own beyond Connection::Read.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/connection.h"

namespace corvane {

// A command line past the limit. The reader has already skipped it to its line feed, so
// the session can answer and go on.
struct LineTooLong : ConnectionError {
  using ConnectionError::ConnectionError;
};

class LineReader {
 public:
  static constexpr std::size_t kMaxLine = 16384;  // bytes before the LF, a CR included
  static constexpr std::size_t kChunk = 32768;

  // Sees the received bytes as the network delivered them, one call per chunk. A chunk
  // that held a masked line arrives cut at that line: the line's shown part and the mask
  // go to on_masked in its place, its line end is not reported.
  struct Observer {
    std::function<void(std::string_view chunk)> on_received;
    std::function<void(std::string_view shown)> on_masked;
  };

  // How much of a line the observer may see: nullopt for all of it, else the number of
  // leading bytes shown before the mask.
  using MaskRule = std::function<std::optional<std::size_t>(std::string_view line)>;

  // A rule that masks every line whole.
  static std::optional<std::size_t> MaskWhole(std::string_view) { return 0; }

  // `line_timeout` bounds the wait for each whole line, counted from the moment ReadLine
  // is called, so a peer that trickles bytes cannot stretch it.
  LineReader(Connection& connection, std::chrono::milliseconds line_timeout);

  void SetObserver(Observer observer) { observer_ = std::move(observer); }
  void SetLineTimeout(std::chrono::milliseconds timeout) { line_timeout_ = timeout; }
  std::chrono::milliseconds LineTimeout() const { return line_timeout_; }

  // Returns the next line without its line end. Throws ConnectionError when the peer
  // closed before a line was complete, ReadTimeout when the line did not come in time, and
  // LineTooLong past the limit once the rest of that line is skipped (within the same
  // time). A line the rule masks never reaches the observer readable.
  std::string ReadLine(const MaskRule& mask = {});

  // The next piece of message data, bytes exactly as received: a whole line with its line
  // feed (and whatever came before it), or, for a line longer than the limit, its next
  // kMaxLine bytes. Errors as ReadLine; a piece must come within the line time-out.
  std::string ReadDataPiece();

  // Reports the bytes that arrived but were never taken as lines (the session is over);
  // a line among them that the rule masks is masked as ReadLine would.
  void FlushUnread(const MaskRule& mask = {});

  // Reads from `connection` from now on (TLS after STARTTLS). What arrived before and was not
  // taken is reported (FlushUnread) and dropped, never read as lines: RFC 3207 forbids acting
  // on bytes a client pipelined behind STARTTLS. Returns how many bytes were dropped.
  std::size_t SwitchTo(Connection& connection, const MaskRule& mask = {});

 private:
  void Fill(std::chrono::steady_clock::time_point deadline);
  [[noreturn]] void SkipLongLine(std::chrono::steady_clock::time_point deadline, const MaskRule& mask);
  void Consume(std::size_t new_pos, std::size_t line_start, std::optional<std::size_t> shown);
  void Report(std::size_t end);
  void Compact();

  Connection* connection_;
  std::chrono::milliseconds line_timeout_;
  Observer observer_;
  std::unique_ptr<char[]> chunk_;  // one network read, copied into buffer_
  std::string buffer_;
  std::size_t pos_ = 0;                 // next unread byte
  std::size_t reported_ = 0;            // bytes before this were handed to the observer
  std::deque<std::size_t> chunk_ends_;  // where each network read ended, in buffer_
};

}  // namespace corvane
