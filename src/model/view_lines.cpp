#include "model/view_lines.h"

namespace corvane {

std::string ShownLine(std::string_view line) {
  std::string shown(line.substr(0, kViewLineBytes));
  if (line.size() > kViewLineBytes) shown.append("...");
  return shown;
}

void ViewLines::Push(std::string_view line) {
  lines_.push_back(ShownLine(line));
  if (lines_.size() > kViewLines) lines_.pop_front();
}

void ViewLines::Replace(std::string_view text) {
  lines_.clear();
  last_open_ = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
      Push(text.substr(start));
      last_open_ = true;
      return;
    }
    Push(text.substr(start, end - start));
    start = end + 2;
  }
}

void ViewLines::Append(std::string_view line) {
  Push(line);
  last_open_ = false;
}

std::string ViewLines::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  if (last_open_) text.resize(text.size() - 2);
  return text;
}

}  // namespace corvane
