// OrderedMap: a hash map that iterates in insertion order, as a Python dict does. Assigning to a
// key that is present replaces its value in place; the key keeps its first position. Lookups
// are one hash probe sequence over a flat table of indexes into the entry vector, so a key is
// stored once. The default hash is the process's keyed one, so keys read from a file or a dict
// cannot be chosen to collide, while iteration, and so everything written from a map, stays the
// same in every process. Not thread-safe for writes; concurrent reads of an unchanging map are
// safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "common/hash.hpp"

namespace quarnelith {

template <typename K, typename V, typename Hash = KeyedHash, typename Eq = std::equal_to<>>
class OrderedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using hasher = Hash;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> entries) {
    for (const value_type& e : entries) insert_or_assign(e.first, e.second);
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const value_type& entry(size_t i) const { return entries_[i]; }

  void reserve(size_t n) {
    entries_.reserve(n);
    if (n * 2 > slots_.size()) rehash(n);
  }

  void clear() {
    entries_.clear();
    slots_.clear();
  }

  // The entry of key, or end(). Key may be any type Hash and Eq accept (a string_view for a
  // string key).
  template <typename Q>
  const_iterator find(const Q& key) const {
    const size_t i = index_of(key);
    return i == kAbsent ? entries_.end() : entries_.begin() + static_cast<ptrdiff_t>(i);
  }
  // The value of key, or nullptr.
  template <typename Q>
  const V* get(const Q& key) const {
    const size_t i = index_of(key);
    return i == kAbsent ? nullptr : &entries_[i].second;
  }
  template <typename Q>
  bool contains(const Q& key) const {
    return index_of(key) != kAbsent;
  }

  // Appends (key, value), or replaces the value of a key that is present. Returns true when the
  // key was new.
  bool insert_or_assign(K key, V value) {
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(entries_.size() + 1);
    const size_t mask = slots_.size() - 1;
    size_t s = home(key);
    for (;; s = (s + 1) & mask) {
      const uint32_t slot = slots_[s];
      if (slot == 0) break;
      if (Eq{}(entries_[slot - 1].first, key)) {
        entries_[slot - 1].second = std::move(value);
        return false;
      }
    }
    entries_.emplace_back(std::move(key), std::move(value));
    slots_[s] = static_cast<uint32_t>(entries_.size());
    return true;
  }

  // Equal when both map the same keys to equal values, in whatever order (as dicts compare).
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
      const V* other = b.get(key);
      if (other == nullptr || !(*other == value)) return false;
    }
    return true;
  }

 private:
  static constexpr size_t kAbsent = SIZE_MAX;

  template <typename Q>
  size_t index_of(const Q& key) const {
    if (slots_.empty()) return kAbsent;
    const size_t mask = slots_.size() - 1;
    for (size_t s = home(key);; s = (s + 1) & mask) {
      const uint32_t slot = slots_[s];
      if (slot == 0) return kAbsent;
      if (Eq{}(entries_[slot - 1].first, key)) return slot - 1;
    }
  }

  // The first slot probed for key: the hash's top bits, which Hash spreads over every bit of
  // the key.
  template <typename Q>
  size_t home(const Q& key) const {
    return static_cast<size_t>(static_cast<uint64_t>(Hash{}(key)) >> shift_);
  }

  // Room for at least 2 * n slots, a power of two, so probe sequences stay short.
  void rehash(size_t n) {
    size_t capacity = 16;
    shift_ = 60;
    while (capacity < n * 2) {
      capacity *= 2;
      --shift_;
    }
    slots_.assign(capacity, 0);
    const size_t mask = capacity - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
      size_t s = home(entries_[i].first);
      while (slots_[s] != 0) s = (s + 1) & mask;
      slots_[s] = static_cast<uint32_t>(i + 1);
    }
  }

  std::vector<value_type> entries_;  // in insertion order
  std::vector<uint32_t> slots_;      // 0 empty, else 1 + index into entries_
  int shift_ = 60;                   // 64 - log2(slots_.size())
};

}  // namespace quarnelith
