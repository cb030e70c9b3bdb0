#include "tokenizer/bpe.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace quarnelith {

namespace {

constexpr uint32_t kNoPosition = UINT32_MAX;

// The working state of one merge loop, indexed by a symbol's starting byte position in the
// text. Only positions that start a live symbol are meaningful. Kept per thread so that a call
// allocates nothing once the buffers have grown to the longest text seen.
struct MergeState {
  std::vector<uint32_t> symbol;  // id of the symbol starting here
  std::vector<uint32_t> next;    // start of the next live symbol, or the text's length
  std::vector<uint32_t> prev;    // start of the previous live symbol, or kNoPosition
  std::vector<uint32_t> rank;    // rank of the pair (this symbol, next), or kNoMerge
  std::vector<uint32_t> result;  // the symbol that pair merges into
  // Candidate merges as rank << 32 | position, a min-heap. An entry whose rank no longer equals
  // rank[position] is stale (its pair was changed by an earlier merge) and is skipped.
  std::vector<uint64_t> heap;

  void resize(size_t n) {
    symbol.resize(n);
    next.resize(n);
    prev.resize(n);
    rank.resize(n);
    result.resize(n);
    heap.clear();
  }
};

// Buffers larger than this are given back after use, so a thread that once merged a huge text
// does not keep its working state for good.
constexpr size_t kKeptStatePositions = size_t{1} << 20;

}  // namespace

MergeTable::MergeTable() {
  symbols_.reserve(256);
  for (int b = 0; b < 256; ++b) intern(std::string_view(reinterpret_cast<const char*>(&b), 1));
  pairs_.assign(1, PairSlot{0, kNoMerge, 0});
  tags_.assign(1, 0);
  shift_ = 64;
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
  size_t capacity = 16;
  int shift = 60;
  while (capacity < merges.size() * 2) {
    capacity *= 2;
    --shift;
  }
  table.pairs_.assign(capacity, MergeTable::PairSlot{0, kNoMerge, 0});
  table.tags_.assign(capacity, 0);
  table.shift_ = shift;
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < merges.size(); ++i) {
    const uint64_t key = MergeTable::pair_key(ids[i].left, ids[i].right);
    const uint64_t h = MergeTable::hash(key);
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
  out.clear();
  const size_t n = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (n < 2 || pair_count_ == 0) {
    out.assign(bytes, bytes + n);  // single bytes are symbols 0..255
    return;
  }
  if (joined_bytes_.empty()) {
    merge_piece(bytes, n, out);
    return;
  }
  size_t start = 0;
  for (size_t i = 1; i < n; ++i) {
    const size_t bit = (size_t{bytes[i - 1]} << 8) | bytes[i];
    if ((joined_bytes_[bit / 64] >> (bit % 64) & 1) == 0) {
      merge_piece(bytes + start, i - start, out);
      start = i;
    }
  }
  merge_piece(bytes + start, n - start, out);
}

void MergeTable::merge_piece(const unsigned char* bytes, size_t n,
                             std::vector<uint32_t>& out) const {
  if (n == 1) {
    out.push_back(bytes[0]);
  } else if (n <= kShortText) {
    merge_short(bytes, n, out);
  } else {
    merge_long(bytes, n, out);
  }
}

// Eight ranks at a time; with AVX2 one register, otherwise two SSE2 halves.
using RankBlock = uint32_t __attribute__((vector_size(32)));
constexpr size_t kRankBlock = 8;

// The leftmost position of the lowest rank in rank[0, n), or n when every rank is kNoMerge.
// REQUIRES: n is a multiple of kRankBlock. The minimum is taken
// eight lanes at a time, then its first position found; built for AVX2 as well, since the
// baseline instruction set has no unsigned 32-bit minimum (SSE4.1's pminud).
__attribute__((target_clones("avx2", "default")))
size_t lowest_rank_position(const uint32_t* rank, size_t n) {
  RankBlock lowest = ~RankBlock{};
  for (size_t k = 0; k < n; k += kRankBlock) {
    // An unaligned load: AddressSanitizer's stack frames do not keep the array's 32-byte
    // alignment, and an aligned AVX load of it faulted there.
    RankBlock block;
    std::memcpy(&block, rank + k, sizeof block);
    lowest = block < lowest ? block : lowest;
  }
  uint32_t best = kNoMerge;
  for (size_t lane = 0; lane < kRankBlock; ++lane) best = std::min(best, lowest[lane]);
  if (best == kNoMerge) return n;
  size_t k = 0;
  while (rank[k] != best) ++k;
  return k;
}

// Short texts (a line of a corpus) find the best pair by scanning the ranks of every position:
// a scan of a few dozen ranks costs less than the mispredicted branches of a heap. Merged-away
// positions keep the rank kNoMerge, so nothing moves.
void MergeTable::merge_short(const unsigned char* bytes, size_t n,
                             std::vector<uint32_t>& out) const {
  uint32_t symbol[kShortText];  // symbol[k]: the symbol starting at byte k
  // rank[k]: of the pair (symbol at k, next symbol), or kNoMerge; kNoMerge up to whole blocks.
  uint32_t rank[kShortText];
  uint32_t result[kShortText];  // result[k]: the symbol that pair merges into
  uint32_t next[kShortText];    // the start of the next symbol, or n
  uint32_t prev[kShortText];    // the start of the previous symbol, or kNoPosition
  const auto count = static_cast<uint32_t>(n);
  for (uint32_t k = 0; k < count; ++k) {
    symbol[k] = bytes[k];
    next[k] = k + 1;
    prev[k] = k - 1;  // kNoPosition for k = 0
  }
  for (size_t k = 0; k + 1 < n; ++k) {
    const uint64_t merge = byte_pairs_[(size_t{bytes[k]} << 8) | bytes[k + 1]];
    rank[k] = static_cast<uint32_t>(merge >> 32);
    result[k] = static_cast<uint32_t>(merge);
  }
  const size_t scanned = (n + kRankBlock - 1) / kRankBlock * kRankBlock;
  std::fill(rank + n - 1, rank + scanned, kNoMerge);
  const auto evaluate = [&](uint32_t k) {
    const uint64_t merge =
        next[k] == count ? kNoPairMerge : pair_merge(symbol[k], symbol[next[k]]);
    rank[k] = static_cast<uint32_t>(merge >> 32);
    result[k] = static_cast<uint32_t>(merge);
  };
  for (;;) {
    uint32_t k = 0;
    if (scanned == kRankBlock) {
      // One block: a plain scan, without the call through the dispatcher of the clones.
      for (uint32_t i = 1; i < count; ++i) k = rank[i] < rank[k] ? i : k;
      if (rank[k] == kNoMerge) break;
    } else {
      k = static_cast<uint32_t>(lowest_rank_position(rank, scanned));
      if (k >= count) break;
    }
    // The pair at k becomes one symbol; the symbol after it is gone.
    const uint32_t j = next[k];
    symbol[k] = result[k];
    rank[j] = kNoMerge;
    next[k] = next[j];
    if (next[j] != count) prev[next[j]] = k;
    evaluate(k);
    if (prev[k] != kNoPosition) evaluate(prev[k]);
  }
  for (uint32_t k = 0; k != count; k = next[k]) out.push_back(symbol[k]);
}

void MergeTable::merge_long(const unsigned char* bytes, size_t n,
                            std::vector<uint32_t>& out) const {
  thread_local MergeState state;
  MergeState& st = state;
  st.resize(n);
  const auto count = static_cast<uint32_t>(n);

  // The rank and result of the pair starting at position i; pushes a candidate when it merges.
  const auto evaluate = [&](uint32_t i) {
    const uint32_t j = st.next[i];
    st.rank[i] = kNoMerge;
    if (j == count) return;
    const uint64_t merge = pair_merge(st.symbol[i], st.symbol[j]);
    const auto rank = static_cast<uint32_t>(merge >> 32);
    if (rank == kNoMerge) return;
    st.rank[i] = rank;
    st.result[i] = static_cast<uint32_t>(merge);
    st.heap.push_back((uint64_t{rank} << 32) | i);
    std::push_heap(st.heap.begin(), st.heap.end(), std::greater<>{});
  };

  for (uint32_t i = 0; i < count; ++i) {
    st.symbol[i] = bytes[i];
    st.next[i] = i + 1;
    st.prev[i] = i == 0 ? kNoPosition : i - 1;
  }
  // The first candidates are collected unordered and heapified once.
  for (uint32_t i = 0; i + 1 < count; ++i) {
    const uint64_t merge = byte_pairs_[(size_t{bytes[i]} << 8) | bytes[i + 1]];
    const auto rank = static_cast<uint32_t>(merge >> 32);
    st.rank[i] = rank;
    st.result[i] = static_cast<uint32_t>(merge);
    if (rank != kNoMerge) st.heap.push_back((uint64_t{rank} << 32) | i);
  }
  st.rank[count - 1] = kNoMerge;
  std::make_heap(st.heap.begin(), st.heap.end(), std::greater<>{});

  while (!st.heap.empty()) {
    std::pop_heap(st.heap.begin(), st.heap.end(), std::greater<>{});
    const uint64_t top = st.heap.back();
    st.heap.pop_back();
    const auto i = static_cast<uint32_t>(top);
    const auto rank = static_cast<uint32_t>(top >> 32);
    // A removed position has rank kNoMerge (set below), so its entries are stale too.
    if (st.rank[i] != rank) continue;
    // Merge the symbols at i and next[i] into the pair's result.
    const uint32_t j = st.next[i];
    st.symbol[i] = st.result[i];
    st.rank[j] = kNoMerge;
    st.next[i] = st.next[j];
    if (st.next[j] != count) st.prev[st.next[j]] = i;
    evaluate(i);
    if (st.prev[i] != kNoPosition) evaluate(st.prev[i]);
  }

  for (uint32_t i = 0; i != count; i = st.next[i]) out.push_back(st.symbol[i]);
  if (n > kKeptStatePositions) state = MergeState{};
}

}  // namespace quarnelith
