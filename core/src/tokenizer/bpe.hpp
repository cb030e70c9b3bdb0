// MergeTable: the merge rules of a byte-level BPE tokenizer compiled for encoding, and the merge
// loop over one text.
//
// Every byte string the rules name, and each of the 256 single bytes, is interned once to a
// symbol id (the single byte b is symbol b). One flat table maps a pair of symbol ids to the rank
// of the first rule listing that pair and the result of the last rule listing it. merge() then
// applies, one at a time, the adjacent pair of lowest rank (the leftmost among equal ranks) until
// none applies: the same merges in the same order as rescanning the whole symbol list for its
// best pair after every merge, in O(n log n) instead of O(n^2). A rank of kNoMerge never applies.
//
// A MergeTable is immutable once built and safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ordered_map.hpp"
#include "tokenizer/merge_rule.hpp"

namespace quarnelith {

// The rank that never merges: the largest unsigned 32-bit value.
inline constexpr uint32_t kNoMerge = UINT32_MAX;

class MergeTable {
 public:
  // A table without rules: merge() leaves every byte a symbol of its own.
  MergeTable();

  // The result of the last rule listing (left, right), or nullopt when no rule lists the pair.
  std::optional<std::string_view> find(std::string_view left, std::string_view right) const;
  // The number of distinct pairs the rules list.
  size_t size() const { return pair_count_; }
  bool empty() const { return pair_count_ == 0; }

  // Symbols: ids 0..255 are the single bytes; the rules' other byte strings follow.
  size_t symbol_count() const { return symbols_.size(); }
  std::string_view symbol(uint32_t id) const { return symbols_.entry(id).first; }
  // The id of a byte string, or nullopt when no rule names it and it is not a single byte.
  std::optional<uint32_t> symbol_id(std::string_view bytes) const;

  // Merges the bytes of text, starting from one symbol per byte, and writes the final symbols'
  // ids to out (its content replaced). An empty text gives no symbols.
  void merge(std::string_view text, std::vector<uint32_t>& out) const;

 private:
  friend MergeTable build_merge_map(std::span<const MergeRule> merges);

  // One pair of the table. An empty slot has key kEmptyKey.
  struct PairSlot {
    uint64_t key;     // left id << 32 | right id
    uint32_t rank;    // of the first rule listing the pair
    uint32_t result;  // symbol id of the last rule's result
  };
  static constexpr uint64_t kEmptyKey = UINT64_MAX;

  static uint64_t pair_key(uint32_t left, uint32_t right) {
    return (uint64_t{left} << 32) | right;
  }
  size_t home(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  // The slot of key, or nullptr.
  const PairSlot* lookup(uint64_t key) const {
    const size_t mask = pairs_.size() - 1;
    for (size_t s = home(key);; s = (s + 1) & mask) {
      const PairSlot& slot = pairs_[s];
      if (slot.key == key) return &slot;
      if (slot.key == kEmptyKey) return nullptr;
    }
  }
  uint32_t intern(std::string_view bytes);

  OrderedMap<std::string, uint32_t, StringHash> symbols_;  // bytes -> id (= its index)
  std::vector<PairSlot> pairs_;  // open addressing, a power of two, at most half full
  int shift_ = 64;               // 64 - log2(pairs_.size())
  size_t pair_count_ = 0;
};

// Compiles the rules, read in list order: a pair's rank is that of its first rule, its result
// that of its last.
MergeTable build_merge_map(std::span<const MergeRule> merges);

}  // namespace quarnelith
