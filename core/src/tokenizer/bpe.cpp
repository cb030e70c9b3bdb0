#include "tokenizer/bpe.hpp"

#include <algorithm>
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
  pairs_.assign(1, PairSlot{kEmptyKey, kNoMerge, 0});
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
  table.pairs_.assign(capacity, MergeTable::PairSlot{MergeTable::kEmptyKey, kNoMerge, 0});
  table.shift_ = shift;
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < merges.size(); ++i) {
    const uint64_t key = MergeTable::pair_key(ids[i].left, ids[i].right);
    size_t s = table.home(key);
    while (table.pairs_[s].key != key && table.pairs_[s].key != MergeTable::kEmptyKey) {
      s = (s + 1) & mask;
    }
    MergeTable::PairSlot& slot = table.pairs_[s];
    if (slot.key == MergeTable::kEmptyKey) {
      slot = {key, merges[i].rank, ids[i].result};  // the first rule fixes the rank
      ++table.pair_count_;
    } else {
      slot.result = ids[i].result;  // a later rule replaces the result only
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

  thread_local MergeState state;
  MergeState& st = state;
  st.resize(n);
  const auto count = static_cast<uint32_t>(n);

  // The rank and result of the pair starting at position i; pushes a candidate when it merges.
  const auto evaluate = [&](uint32_t i) {
    const uint32_t j = st.next[i];
    st.rank[i] = kNoMerge;
    if (j == count) return;
    const PairSlot* slot = lookup(pair_key(st.symbol[i], st.symbol[j]));
    if (slot == nullptr || slot->rank == kNoMerge) return;
    st.rank[i] = slot->rank;
    st.result[i] = slot->result;
    st.heap.push_back((uint64_t{slot->rank} << 32) | i);
    std::push_heap(st.heap.begin(), st.heap.end(), std::greater<>{});
  };

  for (uint32_t i = 0; i < count; ++i) {
    st.symbol[i] = bytes[i];
    st.next[i] = i + 1;
    st.prev[i] = i == 0 ? kNoPosition : i - 1;
  }
  // The first candidates are collected unordered and heapified once.
  for (uint32_t i = 0; i + 1 < count; ++i) {
    st.rank[i] = kNoMerge;
    const PairSlot* slot = lookup(pair_key(bytes[i], bytes[i + 1]));
    if (slot == nullptr || slot->rank == kNoMerge) continue;
    st.rank[i] = slot->rank;
    st.result[i] = slot->result;
    st.heap.push_back((uint64_t{slot->rank} << 32) | i);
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
