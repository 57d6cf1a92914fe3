#pragma once
// A ring of at most N values held in place, oldest first: a push past N drops the oldest. Its
// room is taken once, with its owner, so what a long-lived process keeps of its past stays the
// same size from its first tick to its last, and a push allocates nothing.

#include <array>
#include <cstddef>
#include <iterator>

namespace mardelion {

template <class T, std::size_t N>
class FixedRing {
  static_assert(N > 0);

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const_iterator(const FixedRing* ring, std::size_t index) : ring_(ring), index_(index) {}
    reference operator*() const { return (*ring_)[index_]; }
    pointer operator->() const { return &(*ring_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    const FixedRing* ring_ = nullptr;
    std::size_t index_ = 0;
  };

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  // The i-th value, oldest first.
  const T& operator[](std::size_t i) const { return items_[(first_ + i) % N]; }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[count_ - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count_}; }

  void push(const T& value) {
    if (count_ < N) {
      items_[(first_ + count_++) % N] = value;
    } else {
      items_[first_] = value;
      first_ = (first_ + 1) % N;
    }
  }

 private:
  std::array<T, N> items_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace mardelion
