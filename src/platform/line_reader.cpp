/*
 * Cuts a connection's byte stream into lines or data pieces and tells an observer what was
 * received, with masked lines shown only in part. Fill() adds bytes to buffer_; ReadLine() and
 * ReadDataPiece() take them out through Consume(). Plain bytes are reported when the end of the
 * network read that brought them has been consumed, which leaves time to mask a line first. pos_,
 * reported_ and chunk_ends_ are offsets into buffer_ and must shift together when its front is cut
 * off.
 */
#include "platform/line_reader.h"

#include <algorithm>

namespace corvane {

LineReader::LineReader(Connection& connection, std::chrono::milliseconds line_timeout)
    : connection_(&connection), line_timeout_(line_timeout) {}

std::string LineReader::ReadLine(const MaskRule& mask) {
  // One deadline covers the whole line, however many reads it takes.
  const auto deadline = std::chrono::steady_clock::now() + line_timeout_;
  std::size_t scanned = pos_;
  while (true) {
    std::size_t lf = buffer_.find('\n', scanned);
    if (lf != std::string::npos && lf - pos_ <= kMaxLine) {
      std::size_t end = lf;
      if (end > pos_ && buffer_[end - 1] == '\r') --end;
      std::string line = buffer_.substr(pos_, end - pos_);
      std::optional<std::size_t> shown = mask ? mask(line) : std::nullopt;
      Consume(lf + 1, pos_, shown);
      return line;
    }
    // Does not return: it throws once the line's end is consumed, so the next ReadLine() starts on
    // a fresh line, or earlier if Fill() fails.
    if (buffer_.size() - pos_ > kMaxLine) SkipLongLine(deadline, mask);
    std::size_t looked_at = buffer_.size() - pos_;  // Fill may move the buffer's start
    Fill(deadline);
    scanned = pos_ + looked_at;
  }
}

void LineReader::SkipLongLine(std::chrono::steady_clock::time_point deadline, const MaskRule& mask) {
  // What the rule says of the line's start holds for all of it: a masked line stays masked
  // however long it runs, and its bytes are dropped as they come, never held whole.
  std::optional<std::size_t> shown = mask ? mask(std::string_view(buffer_).substr(pos_, kMaxLine)) : std::nullopt;
  bool first = true;
  while (true) {
    std::size_t lf = buffer_.find('\n', pos_);
    std::size_t end = lf == std::string::npos ? buffer_.size() : lf + 1;
    if (shown && !first) {
      Report(pos_);
      // After the first round, which went through Consume() and on_masked, the rest of a masked
      // line counts as reported without being shown.
      reported_ = end;
      while (!chunk_ends_.empty() && chunk_ends_.front() <= end) chunk_ends_.pop_front();
      pos_ = end;
    } else {
      Consume(end, pos_, shown);
    }
    first = false;
    if (lf != std::string::npos) throw LineTooLong("Line too long");
    Fill(deadline);
  }
}

std::string LineReader::ReadDataPiece() {
  const auto deadline = std::chrono::steady_clock::now() + line_timeout_;
  std::size_t scanned = pos_;
  while (true) {
    std::size_t lf = buffer_.find('\n', scanned);
    std::size_t end;
    if (lf != std::string::npos && lf - pos_ <= kMaxLine) {
      end = lf + 1;
    } else if (buffer_.size() - pos_ > kMaxLine) {
      // No LF within reach: a piece of exactly kMaxLine bytes goes out without one, and the rest
      // of the line follows in later calls.
      end = pos_ + kMaxLine;
    } else {
      std::size_t looked_at = buffer_.size() - pos_;
      Fill(deadline);
      scanned = pos_ + looked_at;
      continue;
    }
    std::string piece = buffer_.substr(pos_, end - pos_);
    Consume(end, pos_, std::nullopt);
    return piece;
  }
}

void LineReader::Fill(std::chrono::steady_clock::time_point deadline) {
  Compact();
  // The read buffer is allocated once and never zero-filled, so an idle session costs
  // only the pages that data has touched.
  if (!chunk_) chunk_.reset(new char[kChunk]);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) throw ReadTimeout("Timeout");
  std::size_t n = connection_->Read(chunk_.get(), kChunk, left);
  // Bytes of an unfinished line stay in buffer_ when this throws; FlushUnread() can still report
  // them.
  if (n == 0) throw ConnectionError("Connection Closed Gracefully.");
  buffer_.append(chunk_.get(), n);
  chunk_ends_.push_back(buffer_.size());
}

void LineReader::Consume(std::size_t new_pos, std::size_t line_start, std::optional<std::size_t> shown) {
  if (shown) {
    // Plain bytes before the line go out first, to keep the order. With a read ending at 30, a
    // masked line from 10 to 20 and 5 bytes shown, on_received gets 0 to 10, on_masked gets 10 to
    // 15, and 20 to 30 follows once 30 is consumed.
    Report(line_start);
    std::size_t visible = std::min(*shown, new_pos - line_start);
    if (observer_.on_masked) observer_.on_masked(std::string_view(buffer_).substr(line_start, visible));
    reported_ = new_pos;
  }
  while (!chunk_ends_.empty() && chunk_ends_.front() <= new_pos) {
    Report(chunk_ends_.front());
    chunk_ends_.pop_front();
  }
  pos_ = new_pos;
}

void LineReader::Report(std::size_t end) {
  if (end > reported_ && observer_.on_received) {
    observer_.on_received(std::string_view(buffer_).substr(reported_, end - reported_));
  }
  // Moves on even without an observer, since Compact() drops only bytes behind it.
  reported_ = std::max(reported_, end);
}

void LineReader::FlushUnread(const MaskRule& mask) {
  // The unread lines, whole or cut short, each given to the rule as ReadLine would.
  while (mask && pos_ < buffer_.size()) {
    std::size_t lf = buffer_.find('\n', pos_);
    std::size_t next = lf == std::string::npos ? buffer_.size() : lf + 1;
    std::size_t end = lf == std::string::npos ? buffer_.size() : lf;
    if (end > pos_ && buffer_[end - 1] == '\r') --end;
    Consume(next, pos_, mask(std::string_view(buffer_).substr(pos_, end - pos_)));
  }
  // Without a rule the loop above is skipped, and the unread bytes are reported here, read by
  // read.
  while (!chunk_ends_.empty()) {
    Report(chunk_ends_.front());
    chunk_ends_.pop_front();
  }
}

std::size_t LineReader::SwitchTo(Connection& connection, const MaskRule& mask) {
  // Counted first, because FlushUnread() moves pos_ to the end when there is a rule.
  const std::size_t dropped = buffer_.size() - pos_;
  FlushUnread(mask);
  buffer_.clear();
  pos_ = 0;
  reported_ = 0;
  chunk_ends_.clear();
  connection_ = &connection;
  return dropped;
}

void LineReader::Compact() {
  // Bytes before both the read position and the report position are no longer needed.
  std::size_t drop = std::min(pos_, reported_);
  // Erasing moves the remaining bytes down, so it waits until kChunk bytes or half the buffer can
  // go.
  if (drop < kChunk && drop * 2 < buffer_.size()) return;
  buffer_.erase(0, drop);
  pos_ -= drop;
  reported_ -= drop;
  // Ends up to pos_ were already removed, so those left lie beyond `drop` and cannot wrap below
  // zero.
  for (auto& end : chunk_ends_) end -= drop;
}

}  // namespace corvane
