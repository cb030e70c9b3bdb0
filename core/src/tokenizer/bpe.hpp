// MergeTable: the merge rules of a byte-level BPE tokenizer compiled for encoding, and the merge
// loop over one text.
//
// Every byte string the rules name, and each of the 256 single bytes, is interned once to a
// symbol id (the single byte b is symbol b). One flat table maps a pair of symbol ids to the rank
// of the first rule listing that pair and the result of the last rule listing it. merge() then
// applies, one at a time, the adjacent pair of lowest rank (the leftmost among equal ranks) until
// none applies: the same merges in the same order as rescanning the whole symbol list for its
// best pair after every merge, in O(n log n) instead of O(n^2), the best pair being kept under a
// tree of rank minimums. A rank of kNoMerge never applies.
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

#include "common/hash.hpp"
#include "common/ordered_map.hpp"
#include "tokenizer/merge_rule.hpp"

namespace quarnelith {

// The rank that never merges: the largest unsigned 32-bit value.
inline constexpr uint32_t kNoMerge = UINT32_MAX;

// The working memory of MergeTable::merge, indexed by byte position in a piece of text.
struct MergeScratch {
  std::vector<uint32_t> symbol, result, next, prev, rank;
  std::vector<uint64_t> queue;  // the pairs' merge keys under their tree of minimums
};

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
  // The same with working memory the caller keeps between calls (one per thread), so that a
  // call allocates nothing once the buffers have grown to the longest text seen; the caller
  // decides when to give large buffers back.
  void merge(std::string_view text, MergeScratch& scratch, std::vector<uint32_t>& out) const;

 private:
  friend MergeTable build_merge_map(std::span<const MergeRule> merges);

  // One pair of the table.
  struct PairSlot {
    uint64_t key;     // left id << 32 | right id
    uint32_t rank;    // of the first rule listing the pair
    uint32_t result;  // symbol id of the last rule's result
  };
  // What a pair does, packed as rank << 32 | result: the rank is kNoMerge when it never merges.
  static constexpr uint64_t kNoPairMerge = uint64_t{kNoMerge} << 32;

  static uint64_t pair_key(uint32_t left, uint32_t right) {
    return (uint64_t{left} << 32) | right;
  }
  // Keyed, as every table of input keys: rules chosen offline cannot crowd their pairs into one
  // run of the table. The process's key is copied in, so a lookup reads no static.
  uint64_t hash(uint64_t key) const { return keyed_mix(key, hash_key0_, hash_key1_); }
  size_t home(uint64_t h) const { return static_cast<size_t>(h >> shift_); }
  // A slot's tag: 7 more bits of the hash with the top bit set; 0 marks an empty slot.
  static uint8_t tag(uint64_t h) { return static_cast<uint8_t>(0x80 | (h & 0x7F)); }
  // The slot of key, or nullptr. Probing reads the one-byte tags, which stay in cache where the
  // slots would not: most pairs of a text have no rule, and their lookups end in the tags.
  const PairSlot* lookup(uint64_t key) const {
    const uint64_t h = hash(key);
    const uint8_t t = tag(h);
    const size_t mask = tags_.size() - 1;
    for (size_t s = home(h);; s = (s + 1) & mask) {
      const uint8_t slot_tag = tags_[s];
      if (slot_tag == t && pairs_[s].key == key) return &pairs_[s];
      if (slot_tag == 0) return nullptr;
    }
  }
  // rank << 32 | result of the pair (left, right); kNoPairMerge when it does not merge.
  uint64_t pair_merge(uint32_t left, uint32_t right) const {
    if ((left | right) < 256) return byte_pairs_[(left << 8) | right];
    const PairSlot* slot = lookup(pair_key(left, right));
    return slot == nullptr ? kNoPairMerge : (uint64_t{slot->rank} << 32) | slot->result;
  }
  uint32_t intern(std::string_view bytes);
  // Empties the pair table and gives it room for count pairs.
  void size_pairs(size_t count);
  // Pieces up to this many bytes merge on the stack with plain scans; longer ones under a tree.
  static constexpr size_t kSmallPiece = 32;

  // Merges one piece of text and appends its final symbols to out.
  void merge_piece(const unsigned char* bytes, size_t n, MergeScratch& scratch,
                   std::vector<uint32_t>& out) const;
  struct PieceState;
  // One symbol per byte, and the ranks and results of the byte pairs.
  void start_piece(const unsigned char* bytes, const PieceState& state) const;
  // The merge loop; Ranks keeps the pairs' ranks and finds the next merge.
  template <typename Ranks>
  void run_merges(const PieceState& state, Ranks& ranks, std::vector<uint32_t>& out) const;

  uint64_t hash_key0_, hash_key1_;  // the process's integer hash key
  OrderedMap<std::string, uint32_t> symbols_;  // bytes -> id (= its index)
  std::vector<PairSlot> pairs_;  // open addressing, a power of two, at most half full
  std::vector<uint8_t> tags_;    // tags_[s]: the tag of pairs_[s], 0 when empty
  int shift_ = 60;               // 64 - log2(pairs_.size())
  size_t pair_count_ = 0;
  // pair_merge of every pair of two single bytes, indexed by left << 8 | right: the first
  // merges of every text look here instead of probing the hash table. Empty without rules.
  std::vector<uint64_t> byte_pairs_;
  // When every rule's result is the concatenation of its pair, every symbol is a piece of the
  // text, and no merge can join two bytes that stand side by side in no result: the text then
  // splits there into pieces that merge on their own, with the same outcome. Bit left << 8 |
  // right is set when the byte pair occurs inside some result. Empty when a result is not the
  // concatenation of its pair.
  std::vector<uint64_t> joined_bytes_;
};

// Compiles the rules, read in list order: a pair's rank is that of its first rule, its result
// that of its last.
MergeTable build_merge_map(std::span<const MergeRule> merges);

}  // namespace quarnelith
