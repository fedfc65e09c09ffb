#include "platform/line_reader.h"

#include <algorithm>

namespace corvane {

LineReader::LineReader(Connection& connection, std::chrono::milliseconds idle_timeout)
    : connection_(connection), idle_timeout_(idle_timeout) {}

std::string LineReader::ReadLine(bool masked) {
  std::size_t scanned = pos_;
  while (true) {
    std::size_t lf = buffer_.find('\n', scanned);
    if (lf != std::string::npos && lf - pos_ <= kMaxLine) {
      std::size_t end = lf;
      if (end > pos_ && buffer_[end - 1] == '\r') --end;
      std::string line = buffer_.substr(pos_, end - pos_);
      Consume(lf + 1, masked, pos_);
      return line;
    }
    if (buffer_.size() - pos_ > kMaxLine) throw LineTooLong("Maximum line length exceeded");
    std::size_t looked_at = buffer_.size() - pos_;  // Fill may move the buffer's start
    Fill();
    scanned = pos_ + looked_at;
  }
}

void LineReader::Fill() {
  Compact();
  // The read buffer is allocated once and never zero-filled, so an idle session costs
  // only the pages that data has touched.
  if (!chunk_) chunk_.reset(new char[kChunk]);
  std::size_t n = connection_.Read(chunk_.get(), kChunk, idle_timeout_);
  if (n == 0) throw ConnectionError("Connection Closed Gracefully.");
  buffer_.append(chunk_.get(), n);
  chunk_ends_.push_back(buffer_.size());
}

void LineReader::Consume(std::size_t new_pos, bool masked, std::size_t line_start) {
  if (masked) {
    Report(line_start);
    if (observer_.on_masked) observer_.on_masked();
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
  reported_ = std::max(reported_, end);
}

void LineReader::FlushUnread() {
  while (!chunk_ends_.empty()) {
    Report(chunk_ends_.front());
    chunk_ends_.pop_front();
  }
}

void LineReader::Compact() {
  // Bytes before both the read position and the report position are no longer needed.
  std::size_t drop = std::min(pos_, reported_);
  if (drop < kChunk && drop * 2 < buffer_.size()) return;
  buffer_.erase(0, drop);
  pos_ -= drop;
  reported_ -= drop;
  for (auto& end : chunk_ends_) end -= drop;
}

}  // namespace corvane
