// A sequence kept in chunks of at most a few hundred elements, with a tree of the chunk
// sizes: an insert or erase in the middle of a long list moves one chunk's elements, not the
// whole list, and an index is found in O(log n). The lists a window shows (a grey list of a
// million keys among them) are edited in the middle all the time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

namespace corvane {

template <typename T>
class ChunkedSequence {
 public:
  // A chunk that grows past this splits in halves.
  static constexpr std::size_t kMaxChunk = 512;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return (*chunks_)[chunk_][at_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++at_ == (*chunks_)[chunk_].size()) {
        ++chunk_;
        at_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return chunk_ == other.chunk_ && at_ == other.at_; }

   private:
    friend class ChunkedSequence;
    const_iterator(const std::vector<std::vector<T>>* chunks, std::size_t chunk, std::size_t at)
        : chunks_(chunks), chunk_(chunk), at_(at) {}
    const std::vector<std::vector<T>>* chunks_ = nullptr;
    std::size_t chunk_ = 0;
    std::size_t at_ = 0;
  };
  using iterator = const_iterator;
  using value_type = T;
  using size_type = std::size_t;

  ChunkedSequence() = default;
  explicit ChunkedSequence(std::vector<T> values) { assign(std::move(values)); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const T& operator[](std::size_t index) const {
    auto [chunk, at] = Locate(index);
    return chunks_[chunk][at];
  }

  void insert(std::size_t index, T value) {
    if (chunks_.empty()) {
      chunks_.emplace_back();
      Rebuild();
    }
    std::size_t chunk = chunks_.size() - 1;
    std::size_t at = chunks_.back().size();
    if (index < size_) std::tie(chunk, at) = Locate(index);
    std::vector<T>& target = chunks_[chunk];
    target.insert(target.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
    ++size_;
    if (target.size() <= kMaxChunk) {
      Grow(chunk, 1);
      return;
    }
    std::vector<T> upper(std::make_move_iterator(target.begin() + kMaxChunk / 2),
                         std::make_move_iterator(target.end()));
    target.resize(kMaxChunk / 2);
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, std::move(upper));
    Rebuild();
  }

  void erase(std::size_t index) {
    auto [chunk, at] = Locate(index);
    std::vector<T>& target = chunks_[chunk];
    target.erase(target.begin() + static_cast<std::ptrdiff_t>(at));
    --size_;
    // An empty chunk goes, and small neighbours join, so chunks stay few as lines go.
    if (target.empty()) {
      chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk));
      Rebuild();
    } else if (chunk + 1 < chunks_.size() && target.size() + chunks_[chunk + 1].size() <= kMaxChunk / 4) {
      std::vector<T>& next = chunks_[chunk + 1];
      target.insert(target.end(), std::make_move_iterator(next.begin()), std::make_move_iterator(next.end()));
      chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1);
      Rebuild();
    } else {
      Grow(chunk, -1);
    }
  }

  void clear() {
    chunks_.clear();
    tree_.clear();
    size_ = 0;
  }

  void assign(std::vector<T> values) {
    clear();
    for (std::size_t start = 0; start < values.size(); start += kMaxChunk / 2) {
      std::size_t end = std::min(values.size(), start + kMaxChunk / 2);
      chunks_.emplace_back(std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(start)),
                           std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    size_ = values.size();
    Rebuild();
  }

  // The index of the first element for which `pred` is false, where `pred` is true for a
  // leading part of the sequence and false for the rest (as std::partition_point).
  template <typename Pred>
  std::size_t partition_point(Pred pred) const {
    auto chunk = std::partition_point(chunks_.begin(), chunks_.end(),
                                      [&pred](const std::vector<T>& c) { return pred(c.back()); });
    if (chunk == chunks_.end()) return size_;
    std::size_t c = static_cast<std::size_t>(chunk - chunks_.begin());
    return Before(c) +
           static_cast<std::size_t>(std::partition_point(chunk->begin(), chunk->end(), pred) - chunk->begin());
  }

  const_iterator begin() const { return const_iterator(&chunks_, 0, 0); }
  const_iterator end() const { return const_iterator(&chunks_, chunks_.size(), 0); }

  std::vector<T> ToVector() const { return std::vector<T>(begin(), end()); }

  bool operator==(const ChunkedSequence& other) const {
    return size_ == other.size_ && std::equal(begin(), end(), other.begin());
  }
  friend bool operator==(const ChunkedSequence& a, const std::vector<T>& b) {
    return a.size_ == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  // The chunk holding `index` (< size) and the place in it: a descent of the size tree.
  std::pair<std::size_t, std::size_t> Locate(std::size_t index) const {
    std::size_t pos = 0;
    std::size_t rest = index;
    std::size_t step = 1;
    while (step * 2 <= chunks_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (pos + step <= chunks_.size() && tree_[pos + step] <= rest) {
        pos += step;
        rest -= tree_[pos];
      }
    }
    return {pos, rest};
  }

  // The elements in the chunks before `chunk`.
  std::size_t Before(std::size_t chunk) const {
    std::size_t sum = 0;
    for (std::size_t i = chunk; i > 0; i &= i - 1) sum += tree_[i];
    return sum;
  }

  void Grow(std::size_t chunk, int delta) {
    for (std::size_t i = chunk + 1; i <= chunks_.size(); i += i & (~i + 1)) {
      tree_[i] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(tree_[i]) + delta);
    }
  }

  // After chunks came or went; each split or join takes many inserts or erases first.
  void Rebuild() {
    tree_.assign(chunks_.size() + 1, 0);
    for (std::size_t i = 1; i <= chunks_.size(); ++i) {
      tree_[i] += chunks_[i - 1].size();
      std::size_t parent = i + (i & (~i + 1));
      if (parent <= chunks_.size()) tree_[parent] += tree_[i];
    }
  }

  std::vector<std::vector<T>> chunks_;  // none empty
  std::vector<std::size_t> tree_;       // a Fenwick tree of the chunk sizes, from 1
  std::size_t size_ = 0;
};

}  // namespace corvane
