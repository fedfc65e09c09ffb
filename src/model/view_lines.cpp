/*
 * Splits text at CR LF into a bounded queue of shortened lines and joins it again on request.
 * Whole texts and pieces go through the same builder, so both give the same lines; a CR or LF
 * alone stays part of its line.
 */
#include "model/view_lines.h"

#include <algorithm>

namespace corvane {

std::string ShownLine(std::string_view line) {
  std::string shown(line.substr(0, kViewLineBytes));
  if (line.size() > kViewLineBytes) shown.append("...");
  return shown;
}

void ViewLines::Push(std::string_view line) {
  lines_.push_back(ShownLine(line));
  while (lines_.size() > limit_) lines_.pop_front();
}

void ViewLines::Replace(std::string_view text, std::size_t limit) {
  ViewLinesBuilder builder(limit);
  builder.Add(text);
  *this = builder.Finish();
}

void ViewLines::Append(std::string_view line, std::size_t limit) {
  limit_ = std::max<std::size_t>(limit, 1);
  Push(line);
  // An appended line counts as ended, so Text puts CR LF after it and after a line that was open
  // before.
  last_open_ = false;
}

std::string ViewLines::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  // Only an unfinished line sets the flag, so there is a final CR LF to take off.
  if (last_open_) text.resize(text.size() - 2);
  return text;
}

ViewLinesBuilder::ViewLinesBuilder(std::size_t limit) { lines_.limit_ = std::max<std::size_t>(limit, 1); }

void ViewLinesBuilder::Keep(std::string_view bytes) {
  line_open_ = true;
  // Keeps one byte beyond the limit, so ShownLine can tell a longer line and add "...". With 4000
  // bytes held, 97 more fit.
  const std::size_t room = kViewLineBytes + 1 - std::min(line_.size(), kViewLineBytes + 1);
  line_.append(bytes.substr(0, room));
}

void ViewLinesBuilder::EndLine() {
  lines_.Push(line_);
  line_.clear();
  line_open_ = false;
}

void ViewLinesBuilder::Add(std::string_view piece) {
  if (piece.empty()) return;
  // Settles the CR held back from the last piece: "a\r" then "\nb" ends line "a", while "a\r" then
  // "b" continues as "a\rb".
  if (pending_cr_) {
    pending_cr_ = false;
    if (piece.front() == '\n') {
      EndLine();
      piece.remove_prefix(1);
    } else {
      Keep("\r");
    }
  }
  while (!piece.empty()) {
    std::size_t end = piece.find("\r\n");
    if (end == std::string_view::npos) {
      if (piece.back() == '\r') {
        pending_cr_ = true;
        piece.remove_suffix(1);
      }
      if (!piece.empty()) Keep(piece);
      return;
    }
    Keep(piece.substr(0, end));
    EndLine();
    piece.remove_prefix(end + 2);
  }
}

ViewLines ViewLinesBuilder::Finish() {
  // No LF can follow any more, so a held CR is text of the last line.
  if (pending_cr_) Keep("\r");
  pending_cr_ = false;
  if (line_open_) {
    lines_.Push(line_);
    lines_.last_open_ = true;
  }
  line_.clear();
  line_open_ = false;
  ViewLines done = std::move(lines_);
  lines_ = ViewLines();
  return done;
}

}  // namespace corvane
