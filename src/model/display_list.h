// A list of text lines as the window shows it: sorted (case-insensitive order, a new line
// at its place) or in insertion order; Find is a whole-line match ignoring case
// (Windows-1252). Every change is published to the model. Holds no lock: its owner
// serializes each find-and-change unit, and publishes inside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
  // O(n log n); announced as one replacement.
  void Assign(std::vector<std::string> lines);
  void Delete(std::size_t index);
  void Move(std::size_t from, std::size_t to);
  void Clear();

  std::size_t Count() const { return lines_.size(); }
  const std::string& operator[](std::size_t index) const { return lines_[index]; }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  ModelItem item_;
  bool sorted_;
  Model* model_;
  std::vector<std::string> lines_;
};

}  // namespace corvane
