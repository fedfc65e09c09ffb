/*
 * Changes the lines first and then tells the model the index at which the change took effect, so
 * that replaying the events gives the same list. A sorted list is searched by halving, on text
 * ignoring case and then on the number given at adding; an unsorted one is scanned from the front.
 * Adding and assigning draw on one counter, which keeps that order true among equal lines.
 */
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
    // Stops at the first line not before `text`, so of several equal lines the earliest added is
    // found.
    std::size_t at = lines_.partition_point([text](const Line& line) { return Before(line.text, text); });
    if (at < lines_.size() && EqualsNoCaseCp1252(lines_[at].text, text)) return static_cast<long>(at);
    return -1;
  }
  long index = 0;
  for (const Line& line : lines_) {
    if (EqualsNoCaseCp1252(line.text, text)) return index;
    ++index;
  }
  return -1;
}

long DisplayList::IndexOf(std::string_view text, std::uint64_t number) const {
  if (sorted_) {
    // Searches by the pair: with "Bob" numbered 2 and "bob" numbered 5, looking for "bob", 5 steps
    // past the first. The check below also compares case, which the search ignores.
    std::size_t at = lines_.partition_point([text, number](const Line& line) {
      int order = CompareNoCaseCp1252(line.text, text);
      return order < 0 || (order == 0 && line.number < number);
    });
    if (at < lines_.size() && lines_[at].number == number && lines_[at].text == text) return static_cast<long>(at);
    return -1;
  }
  long index = 0;
  for (const Line& line : lines_) {
    if (line.number == number && line.text == text) return index;
    ++index;
  }
  return -1;
}

std::size_t DisplayList::Add(const std::string& line) {
  std::size_t index = lines_.size();
  if (sorted_) {
    // Passes over equal lines too: the new line has the largest number, so it must come last among
    // them.
    index = lines_.partition_point([&line](const Line& other) { return !Before(line, other.text); });
  }
  lines_.insert(index, Line{line, next_number_++});
  if (model_) model_->ListInserted(item_, index, line);
  return index;
}

void DisplayList::Assign(std::vector<std::string> lines) {
  std::vector<Line> numbered;
  numbered.reserve(lines.size());
  // Numbers are given before sorting: "b", "A", "a" get 0, 1, 2 and end as "A" 1, "a" 2, "b" 0.
  // Numbers an owner kept from before no longer identify its lines.
  next_number_ = 0;
  for (std::string& line : lines) numbered.push_back(Line{std::move(line), next_number_++});
  if (sorted_) {
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const Line& a, const Line& b) { return Before(a.text, b.text); });
  }
  lines_.assign(std::move(numbered));
  if (model_) model_->ListReplaced(item_, Lines());
}

void DisplayList::Delete(std::size_t index) {
  if (index >= lines_.size()) return;
  lines_.erase(index);
  if (model_) model_->ListDeleted(item_, index);
}

void DisplayList::Move(std::size_t from, std::size_t to) {
  if (from >= lines_.size() || to >= lines_.size() || from == to) return;
  Line line = lines_[from];
  lines_.erase(from);
  // `to` counts in the list without the moved line: moving 0 to 2 in a, b, c gives b, c, a. The
  // model repeats the same two steps.
  lines_.insert(to, std::move(line));
  if (model_) model_->ListMoved(item_, from, to);
}

void DisplayList::Clear() {
  // The counter runs on, so a number from before the clearing is not given again until an Assign.
  lines_.clear();
  if (model_) model_->ListCleared(item_);
}

std::vector<std::string> DisplayList::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(lines_.size());
  for (const Line& line : lines_) lines.push_back(line.text);
  return lines;
}

}  // namespace corvane
