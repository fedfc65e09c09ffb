#include "model/display_list.h"

#include <algorithm>

#include "platform/code_page.h"

namespace corvane {

DisplayList::DisplayList(ModelItem item, bool sorted, Model* model) : item_(item), sorted_(sorted), model_(model) {}

namespace {
bool Before(std::string_view a, std::string_view b) { return CompareNoCaseCp1252(a, b) < 0; }
}  // namespace

long DisplayList::Find(std::string_view text) const {
  if (sorted_) {
    auto at = std::lower_bound(lines_.begin(), lines_.end(), text,
                               [](const std::string& line, std::string_view t) { return Before(line, t); });
    if (at != lines_.end() && EqualsNoCaseCp1252(*at, text)) return static_cast<long>(at - lines_.begin());
    return -1;
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (EqualsNoCaseCp1252(lines_[i], text)) return static_cast<long>(i);
  }
  return -1;
}

std::size_t DisplayList::Add(const std::string& line) {
  auto at = lines_.end();
  if (sorted_) {
    at = std::upper_bound(lines_.begin(), lines_.end(), line,
                          [](const std::string& a, const std::string& b) { return Before(a, b); });
  }
  std::size_t index = static_cast<std::size_t>(at - lines_.begin());
  lines_.insert(at, line);
  if (model_) model_->ListInserted(item_, index, line);
  return index;
}

void DisplayList::Assign(std::vector<std::string> lines) {
  if (sorted_) {
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) { return Before(a, b); });
  }
  lines_ = std::move(lines);
  if (model_) model_->ListReplaced(item_, lines_);
}

void DisplayList::Delete(std::size_t index) {
  if (index >= lines_.size()) return;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
  if (model_) model_->ListDeleted(item_, index);
}

void DisplayList::Move(std::size_t from, std::size_t to) {
  if (from >= lines_.size() || to >= lines_.size() || from == to) return;
  std::string line = std::move(lines_[from]);
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(from));
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(to), std::move(line));
  if (model_) model_->ListMoved(item_, from, to);
}

void DisplayList::Clear() {
  lines_.clear();
  if (model_) model_->ListCleared(item_);
}

}  // namespace corvane
