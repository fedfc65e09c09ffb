// A text view's lines as the model keeps them: the last kViewLines, each cut after
// kViewLineBytes bytes with "..." added. The protocol files keep every byte; a view keeps
// what an operator reads, so a stream of deliveries or a line of a megabyte costs no more.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::size_t kViewLines = 1000;
inline constexpr std::size_t kViewLineBytes = 4096;

class ViewLines {
 public:
  // The text's lines (ended by CR LF; the last one may lack it), the last kViewLines kept.
  void Replace(std::string_view text);
  // One more line at the end; an unended last line is ended first.
  void Append(std::string_view line);

  // The lines, each followed by CR LF but an unended last one.
  std::string Text() const;
  bool operator==(const ViewLines&) const = default;

 private:
  void Push(std::string_view line);

  std::deque<std::string> lines_;
  bool last_open_ = false;  // the last line has no CR LF
};

// `line` cut after kViewLineBytes bytes, "..." added.
std::string ShownLine(std::string_view line);

}  // namespace corvane
