// A list of text lines as the window shows it: sorted (case-insensitive order, a new line
// at its place) or in insertion order; Find is a whole-line match ignoring case
// (Windows-1252). Every change is published to the model. Holds no lock: its owner
// serializes each find-and-change unit, and publishes inside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/chunked_sequence.h"
#include "model/model.h"

namespace corvane {

class DisplayList {
 public:
  // `model` may be null for a list nobody shows.
  DisplayList(ModelItem item, bool sorted, Model* model);

  // Index of the first line equal to `text` ignoring case, or -1. A binary search in a
  // sorted list, whose order is the same case-insensitive comparison.
  long Find(std::string_view text) const;
  // Adds at the sorted place (after equal lines) or at the end; returns the index.
  std::size_t Add(const std::string& line);
  // Replaces every line, as adding each in turn would (equal lines keep their order), in
  // O(n log n); announced as one replacement. The lines are numbered anew, in their order.
  void Assign(std::vector<std::string> lines);
  void Delete(std::size_t index);
  void Move(std::size_t from, std::size_t to);
  void Clear();

  // Every line carries the number of its adding, larger for each later one, so an owner can
  // tell lines that are equal ignoring case apart and find one again after other changes.
  std::uint64_t NumberAt(std::size_t index) const { return lines_[index].number; }
  // The index of the line `line` numbered `number`, or -1.
  long IndexOf(std::string_view line, std::uint64_t number) const;

  std::size_t Count() const { return lines_.size(); }
  const std::string& operator[](std::size_t index) const { return lines_[index].text; }
  std::vector<std::string> Lines() const;
  // Calls `f(line, number)` for every line in order.
  template <typename F>
  void ForEach(F&& f) const {
    for (const Line& line : lines_) f(line.text, line.number);
  }

 private:
  struct Line {
    std::string text;
    std::uint64_t number = 0;
  };

  ModelItem item_;
  bool sorted_;
  Model* model_;
  ChunkedSequence<Line> lines_;  // a sorted list: by text ignoring case, then by number
  std::uint64_t next_number_ = 0;
};

}  // namespace corvane
