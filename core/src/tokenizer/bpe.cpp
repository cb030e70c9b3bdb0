#include "tokenizer/bpe.hpp"

#include <algorithm>

namespace quarnelith {

namespace {

constexpr uint32_t kNoPosition = UINT32_MAX;

// A pair's place in the merge order: rank << 32 | position. The smallest key is the lowest rank
// at its leftmost position.
using MergeKey = uint64_t;
constexpr MergeKey kNoKey = UINT64_MAX;

// The smallest of eight keys, as a tree of minimums (depth 3).
inline MergeKey min8(const MergeKey* k) {
  const MergeKey a = std::min(std::min(k[0], k[1]), std::min(k[2], k[3]));
  const MergeKey b = std::min(std::min(k[4], k[5]), std::min(k[6], k[7]));
  return std::min(a, b);
}

// The merge keys of a piece's pairs under a tree of minimums: level 0 holds one key per
// position, padded with kNoKey to whole blocks of eight; each level above holds the minimum of
// each block of the level below, so the top block's minimum is the next merge. A change walks
// up only as far as it changes a minimum. No branch depends on an ordering, unlike a binary
// heap, whose mispredicted comparisons cost most of a merge.
class MergeQueue {
 public:
  // Lays the tree out in storage for n positions with the ranks of level 0 from rank.
  void build(std::vector<MergeKey>& storage, const uint32_t* rank, size_t n) {
    // Levels of whole blocks of eight down to one block, then the root: one key.
    levels_ = 0;
    size_t size = n;
    size_t total = 0;
    for (;;) {
      const size_t padded = (size + 7) / 8 * 8;
      offset_[levels_++] = total;
      total += padded;
      if (padded == 8) break;
      size = padded / 8;
    }
    offset_[levels_++] = total;  // the root
    total += 1;
    offset_[levels_] = total;
    storage.resize(total);
    base_ = storage.data();
    for (size_t k = 0; k < n; ++k) base_[k] = key(rank[k], k);
    std::fill(base_ + n, base_ + offset_[1], kNoKey);
    for (int l = 1; l < levels_; ++l) {
      const MergeKey* below = base_ + offset_[l - 1];
      MergeKey* here = base_ + offset_[l];
      const size_t blocks = (offset_[l] - offset_[l - 1]) / 8;
      for (size_t i = 0; i < blocks; ++i) here[i] = min8(below + 8 * i);
      std::fill(here + blocks, base_ + offset_[l + 1], kNoKey);
    }
  }

  // Sets the rank of the pair at position and updates the minimums above it. Keys are distinct
  // (they hold the position), so a key equal to its block's minimum is that minimum: a lower key
  // replaces the minimums above it without a scan, and a higher one rescans a block only where
  // it was the minimum.
  void set(size_t position, uint32_t rank) {
    MergeKey old_key = base_[position];
    MergeKey new_key = key(rank, position);
    base_[position] = new_key;
    for (int l = 1; l < levels_; ++l) {
      const size_t block = position / 8;
      MergeKey& above = base_[offset_[l] + block];
      if (new_key < old_key) {
        if (new_key >= above) return;
      } else {
        if (old_key != above) return;
        new_key = min8(base_ + offset_[l - 1] + 8 * block);
        if (new_key == above) return;
      }
      old_key = above;
      above = new_key;
      position = block;
    }
  }

  // The next merge's key: the lowest rank at its leftmost position; a rank of kNoMerge when no
  // pair merges.
  MergeKey lowest() const { return base_[offset_[levels_ - 1]]; }

  static MergeKey key(uint32_t rank, size_t position) {
    return (MergeKey{rank} << 32) | static_cast<uint32_t>(position);
  }

 private:
  MergeKey* base_ = nullptr;
  size_t offset_[14] = {};  // where each level starts in storage, and the end
  int levels_ = 0;
};

}  // namespace

MergeTable::MergeTable()
    : hash_key0_(process_hash_key().mix0), hash_key1_(process_hash_key().mix1) {
  symbols_.reserve(256);
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    intern(std::string_view(&byte, 1));
  }
  size_pairs(0);
}

void MergeTable::size_pairs(size_t count) {
  // At most half full: probe sequences stay short.
  size_t capacity = 16;
  shift_ = 60;
  while (capacity < count * 2) {
    capacity *= 2;
    --shift_;
  }
  pairs_.assign(capacity, PairSlot{0, kNoMerge, 0});
  tags_.assign(capacity, 0);
}

uint32_t MergeTable::intern(std::string_view bytes) {
  if (const uint32_t* id = symbols_.get(bytes)) return *id;
  const auto id = static_cast<uint32_t>(symbols_.size());
  symbols_.insert_or_assign(std::string(bytes), id);
  return id;
}

std::optional<uint32_t> MergeTable::symbol_id(std::string_view bytes) const {
  const uint32_t* id = symbols_.get(bytes);
  if (id == nullptr) return std::nullopt;
  return *id;
}

std::optional<std::string_view> MergeTable::find(std::string_view left,
                                                 std::string_view right) const {
  const auto l = symbol_id(left);
  const auto r = symbol_id(right);
  if (!l || !r) return std::nullopt;
  const PairSlot* slot = lookup(pair_key(*l, *r));
  if (slot == nullptr) return std::nullopt;
  return symbol(slot->result);
}

MergeTable build_merge_map(std::span<const MergeRule> merges) {
  MergeTable table;
  // Interning first fixes the symbol ids; the pair table is then sized once.
  struct Ids {
    uint32_t left, right, result;
  };
  std::vector<Ids> ids;
  ids.reserve(merges.size());
  for (const MergeRule& rule : merges) {
    ids.push_back({table.intern(rule.pair.first), table.intern(rule.pair.second),
                   table.intern(rule.result)});
  }
  table.size_pairs(merges.size());
  const size_t mask = table.pairs_.size() - 1;
  for (size_t i = 0; i < merges.size(); ++i) {
    const uint64_t key = MergeTable::pair_key(ids[i].left, ids[i].right);
    const uint64_t h = table.hash(key);
    size_t s = table.home(h);
    while (table.tags_[s] != 0 && table.pairs_[s].key != key) s = (s + 1) & mask;
    MergeTable::PairSlot& slot = table.pairs_[s];
    if (table.tags_[s] == 0) {
      table.tags_[s] = MergeTable::tag(h);
      slot = {key, merges[i].rank, ids[i].result};  // the first rule fixes the rank
      ++table.pair_count_;
    } else {
      slot.result = ids[i].result;  // a later rule replaces the result only
    }
  }
  bool concatenations = true;
  for (const MergeRule& rule : merges) {
    const std::string& r = rule.result;
    concatenations = concatenations && r.size() == rule.pair.first.size() +
                                                      rule.pair.second.size() &&
                     r.starts_with(rule.pair.first) && r.ends_with(rule.pair.second);
  }
  if (concatenations && !merges.empty()) {
    table.joined_bytes_.assign((size_t{1} << 16) / 64, 0);
    for (const MergeRule& rule : merges) {
      const auto* b = reinterpret_cast<const unsigned char*>(rule.result.data());
      for (size_t i = 1; i < rule.result.size(); ++i) {
        const size_t bit = (size_t{b[i - 1]} << 8) | b[i];
        table.joined_bytes_[bit / 64] |= uint64_t{1} << (bit % 64);
      }
    }
  }
  if (table.pair_count_ > 0) {
    table.byte_pairs_.assign(size_t{1} << 16, MergeTable::kNoPairMerge);
    for (size_t s = 0; s < table.pairs_.size(); ++s) {
      const MergeTable::PairSlot& slot = table.pairs_[s];
      const auto left = static_cast<uint32_t>(slot.key >> 32);
      const auto right = static_cast<uint32_t>(slot.key);
      if (table.tags_[s] != 0 && left < 256 && right < 256) {
        table.byte_pairs_[(left << 8) | right] = (uint64_t{slot.rank} << 32) | slot.result;
      }
    }
  }
  return table;
}

void MergeTable::merge(std::string_view text, std::vector<uint32_t>& out) const {
  MergeScratch scratch;
  merge(text, scratch, out);
}

void MergeTable::merge(std::string_view text, MergeScratch& scratch,
                       std::vector<uint32_t>& out) const {
  out.clear();
  const size_t n = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (n < 2 || pair_count_ == 0) {
    out.assign(bytes, bytes + n);  // single bytes are symbols 0..255
    return;
  }
  if (joined_bytes_.empty()) {
    merge_piece(bytes, n, scratch, out);
  } else {
    size_t start = 0;
    for (size_t i = 1; i < n; ++i) {
      const size_t bit = (size_t{bytes[i - 1]} << 8) | bytes[i];
      if ((joined_bytes_[bit / 64] >> (bit % 64) & 1) == 0) {
        merge_piece(bytes + start, i - start, scratch, out);
        start = i;
      }
    }
    merge_piece(bytes + start, n - start, scratch, out);
  }
}

// The state of one piece, indexed by byte position in it; a merged-away position keeps the rank
// kNoMerge.
struct MergeTable::PieceState {
  uint32_t* symbol;  // the symbol starting at each position
  uint32_t* result;  // what the pair starting there merges into
  uint32_t* next;    // the next symbol's start, or the piece's length
  uint32_t* prev;    // the previous symbol's start, or kNoPosition
  uint32_t* rank;    // of the pair starting there: the first ranks, for the queue to read
  uint32_t count;    // the piece's length
};

// The ranks of a small piece's pairs in a plain array, the lowest found by a scan: for a few
// dozen positions that costs less than laying out the tree.
class ScannedRanks {
 public:
  ScannedRanks(uint32_t* rank, uint32_t count) : rank_(rank), count_(count) {}
  void set(size_t position, uint32_t rank) { rank_[position] = rank; }
  MergeKey lowest() const {
    uint32_t k = 0;
    for (uint32_t i = 1; i < count_; ++i) k = rank_[i] < rank_[k] ? i : k;
    return MergeQueue::key(rank_[k], k);
  }

 private:
  uint32_t* rank_;
  uint32_t count_;
};

void MergeTable::start_piece(const unsigned char* bytes, const PieceState& st) const {
  for (uint32_t k = 0; k < st.count; ++k) {
    st.symbol[k] = bytes[k];
    st.next[k] = k + 1;
    st.prev[k] = k - 1;  // kNoPosition for k = 0
  }
  for (uint32_t k = 0; k + 1 < st.count; ++k) {
    const uint64_t merge = byte_pairs_[(size_t{bytes[k]} << 8) | bytes[k + 1]];
    st.rank[k] = static_cast<uint32_t>(merge >> 32);
    st.result[k] = static_cast<uint32_t>(merge);
  }
  st.rank[st.count - 1] = kNoMerge;
}

template <typename Ranks>
void MergeTable::run_merges(const PieceState& st, Ranks& ranks,
                            std::vector<uint32_t>& out) const {
  // The rank and result of the pair starting at k, after one of its symbols changed.
  const auto evaluate = [&](uint32_t k) {
    const uint64_t merge =
        st.next[k] == st.count ? kNoPairMerge : pair_merge(st.symbol[k], st.symbol[st.next[k]]);
    st.result[k] = static_cast<uint32_t>(merge);
    ranks.set(k, static_cast<uint32_t>(merge >> 32));
  };
  for (;;) {
    const MergeKey lowest = ranks.lowest();
    if (static_cast<uint32_t>(lowest >> 32) == kNoMerge) break;
    // The pair at k becomes one symbol; the symbol after it is gone.
    const auto k = static_cast<uint32_t>(lowest);
    const uint32_t j = st.next[k];
    st.symbol[k] = st.result[k];
    ranks.set(j, kNoMerge);
    st.next[k] = st.next[j];
    if (st.next[j] != st.count) st.prev[st.next[j]] = k;
    evaluate(k);
    if (st.prev[k] != kNoPosition) evaluate(st.prev[k]);
  }
  for (uint32_t k = 0; k != st.count; k = st.next[k]) out.push_back(st.symbol[k]);
}

void MergeTable::merge_piece(const unsigned char* bytes, size_t n, MergeScratch& scratch,
                             std::vector<uint32_t>& out) const {
  if (n == 1) {
    out.push_back(bytes[0]);
    return;
  }
  const auto count = static_cast<uint32_t>(n);
  if (n <= kSmallPiece) {
    // A small piece keeps its state on the stack.
    uint32_t symbol[kSmallPiece], result[kSmallPiece], next[kSmallPiece], prev[kSmallPiece],
        rank[kSmallPiece];
    const PieceState st{symbol, result, next, prev, rank, count};
    start_piece(bytes, st);
    ScannedRanks ranks(rank, count);
    run_merges(st, ranks, out);
    return;
  }
  scratch.symbol.resize(n);
  scratch.result.resize(n);
  scratch.next.resize(n);
  scratch.prev.resize(n);
  scratch.rank.resize(n);
  const PieceState st{scratch.symbol.data(), scratch.result.data(), scratch.next.data(),
                      scratch.prev.data(), scratch.rank.data(), count};
  start_piece(bytes, st);
  MergeQueue queue;
  queue.build(scratch.queue, st.rank, n);
  run_merges(st, queue, out);
}

}  // namespace quarnelith
