#include "text/trie.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace quarnelith {
namespace {

// A node with at least this many children gets a 256-entry row: one load per step instead of a
// scan. Nodes after an Arabic lead byte (D8/D9) typically have dozens of children.
constexpr size_t kDenseThreshold = 12;

}  // namespace

MorphemeTrie::MorphemeTrie() : nodes_(1), labels_(1, 0) { value_offsets_.push_back(0); }

std::string MorphemeTrie::replace_longest_matches(std::string_view text) const {
  std::string out;
  replace_longest_matches_into(text, out);
  return out;
}

void MorphemeTrie::replace_longest_matches_into(std::string_view text, std::string& out) const {
  if (entries_ == 0) {
    out.assign(text);
    return;
  }
  out.clear();
  if (text.empty()) return;
  out.reserve(text.size());

  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const Node& root = nodes_[0];
  const auto* p = begin;
  while (p < end) {
    // Bytes that start no key are copied as one run.
    const auto* run = p;
    while (p < end && child(root, *p) == kNone) ++p;
    if (p != run) out.append(reinterpret_cast<const char*>(run), p - run);
    if (p == end) break;

    uint32_t match_value = kNone;
    size_t match_len = 0;
    uint32_t node = 0;
    const auto* q = p;
    while (nodes_[node].child_count != 0 && q < end) {
      const uint32_t next = child(nodes_[node], *q);
      if (next == kNone) break;
      node = next;
      ++q;
      if (nodes_[node].value != kNone) {
        match_value = nodes_[node].value;
        match_len = static_cast<size_t>(q - p);
      }
    }
    if (match_value != kNone) {
      const uint32_t from = value_offsets_[match_value];
      out.append(values_, from, value_offsets_[match_value + 1] - from);
      p += match_len;
    } else {
      out.push_back(static_cast<char>(*p));
      ++p;
    }
  }
}

void MorphemeTrieBuilder::insert(std::string_view key, std::string_view value) {
  utf8_clean_ = utf8_clean_ && is_valid_utf8(key) && is_valid_utf8(value);
  entries_.push_back(Entry{keys_.size(), key.size(), values_.size(), value.size()});
  keys_ += key;
  values_ += value;
}

// The keys are sorted, so every node is a range of them sharing the node's prefix, and its
// children are that range split by the next byte. Walking the ranges breadth-first lays each
// node's children out next to each other in byte order, with no per-node allocation: building
// from 200,000 keys went from 640 ms (a node-by-node trie, then flattened) to a sort and a scan.
MorphemeTrie MorphemeTrieBuilder::build() const {
  MorphemeTrie trie;
  trie.entries_ = entries_.size();
  trie.utf8_clean_ = utf8_clean_;
  trie.value_offsets_.clear();

  // Equal keys keep insertion order, so the last of them is the one inserted last.
  struct Sorted {
    std::string_view key;
    uint32_t entry;
  };
  std::vector<Sorted> order;
  order.reserve(entries_.size());
  for (uint32_t i = 0; i < entries_.size(); ++i) order.push_back({key(entries_[i]), i});
  std::sort(order.begin(), order.end(), [](const Sorted& a, const Sorted& b) {
    const int c = a.key.compare(b.key);
    return c < 0 || (c == 0 && a.entry < b.entry);
  });

  struct Range {
    uint32_t lo, hi;  // into order
    uint32_t depth;   // bytes of prefix shared by the range
    uint32_t node;
  };
  std::vector<Range> queue{{0, static_cast<uint32_t>(order.size()), 0, 0}};
  queue.reserve(keys_.size() + 1);  // at most one node per key byte, plus the root
  for (size_t head = 0; head < queue.size(); ++head) {
    const Range r = queue[head];
    uint32_t lo = r.lo;
    // Keys that end here sort first; the last of them is the value.
    while (lo < r.hi && order[lo].key.size() == r.depth) ++lo;
    if (lo != r.lo) {
      const Entry& e = entries_[order[lo - 1].entry];
      trie.nodes_[r.node].value = static_cast<uint32_t>(trie.value_offsets_.size());
      trie.value_offsets_.push_back(static_cast<uint32_t>(trie.values_.size()));
      trie.values_.append(values_, e.value_offset, e.value_size);
    }
    // One child per distinct next byte.
    size_t children = 0;
    for (uint32_t i = lo; i < r.hi;) {
      const char byte = order[i].key[r.depth];
      while (i < r.hi && order[i].key[r.depth] == byte) ++i;
      ++children;
    }
    const auto first_child = static_cast<uint32_t>(trie.nodes_.size());
    uint32_t dense = MorphemeTrie::kNone;
    // The root is looked up at every byte of the text, so it always gets a row.
    if (children >= kDenseThreshold || r.node == 0) {
      dense = static_cast<uint32_t>(trie.dense_.size() >> 8);
      trie.dense_.resize(trie.dense_.size() + 256, MorphemeTrie::kNone);
    }
    {
      MorphemeTrie::Node& node = trie.nodes_[r.node];
      node.first_child = first_child;
      node.child_count = static_cast<uint16_t>(children);
      node.dense = dense;
    }
    for (uint32_t i = lo; i < r.hi;) {
      const uint32_t begin = i;
      const char byte = order[i].key[r.depth];
      while (i < r.hi && order[i].key[r.depth] == byte) ++i;
      const auto child = static_cast<uint32_t>(trie.nodes_.size());
      trie.nodes_.emplace_back();
      const auto label = static_cast<unsigned char>(byte);
      trie.labels_.push_back(label);
      if (dense != MorphemeTrie::kNone) trie.dense_[(size_t{dense} << 8) | label] = child;
      queue.push_back(Range{begin, i, r.depth + 1, child});
    }
  }
  trie.value_offsets_.push_back(static_cast<uint32_t>(trie.values_.size()));
  return trie;
}

MorphemeTrie build_morpheme_trie(const MorfMap& map) {
  MorphemeTrieBuilder builder;
  for (const auto& [key, value] : map) builder.insert(key, value);
  return builder.build();
}

std::string replace_morphemes(const MorphemeTrie& trie, std::string_view text, TextUtf8 input) {
  std::string out;
  replace_morphemes_into(trie, text, input, out);
  return out;
}

void replace_morphemes_into(const MorphemeTrie& trie, std::string_view text, TextUtf8 input,
                            std::string& out) {
  trie.replace_longest_matches_into(text, out);
  if ((input == TextUtf8::kValid && trie.utf8_clean()) || is_valid_utf8(out)) return;
  out = to_utf8_lossy(out);
}

}  // namespace quarnelith
