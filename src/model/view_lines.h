// A text view's lines as the model keeps them: the last `limit` lines (a setting, default
// kDefaultViewLines), each cut after kViewLineBytes bytes with "..." added. The protocol
// files keep every byte; a view keeps what an operator reads, so a stream of deliveries or
// a line of a megabyte costs no more.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::size_t kDefaultViewLines = 5000;
inline constexpr std::size_t kViewLineBytes = 4096;

class ViewLines {
 public:
  // The text's lines (ended by CR LF; the last one may lack it), the last `limit` kept.
  void Replace(std::string_view text, std::size_t limit);
  // One more line at the end; an unended last line is ended first.
  void Append(std::string_view line, std::size_t limit);

  // The lines, each followed by CR LF but an unended last one.
  std::string Text() const;
  std::size_t Limit() const { return limit_; }
  bool operator==(const ViewLines&) const = default;

 private:
  friend class ViewLinesBuilder;
  void Push(std::string_view line);

  std::deque<std::string> lines_;
  bool last_open_ = false;  // the last line has no CR LF
  std::size_t limit_ = kDefaultViewLines;
};

// The lines of a text that comes in pieces (a file read a piece at a time), as
// ViewLines::Replace makes them from the whole text; holds no more than the lines kept.
class ViewLinesBuilder {
 public:
  explicit ViewLinesBuilder(std::size_t limit);
  void Add(std::string_view piece);
  ViewLines Finish();

 private:
  void Keep(std::string_view bytes);
  void EndLine();

  ViewLines lines_;
  std::string line_;  // the line so far, at most one byte past what a view shows
  bool line_open_ = false;
  bool pending_cr_ = false;  // the last piece ended in a CR that an LF may follow
};

// `line` cut after kViewLineBytes bytes, "..." added.
std::string ShownLine(std::string_view line);

}  // namespace corvane
