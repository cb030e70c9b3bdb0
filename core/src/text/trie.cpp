#include "text/trie.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/utf8.hpp"

namespace quarnelith {
namespace {

// A node's tail is at most this long; a longer run of shared bytes continues in a node with one
// child (a node per 256 bytes of a long key instead of one per byte).
constexpr size_t kMaxTail = UINT8_MAX;

// labels_ is padded by this many bytes so that a child lookup may read 16 labels from any node.
constexpr size_t kLabelPadding = 16;

// Whether a and b hold the same n bytes. Inline, eight bytes at a time: with a call to memcmp in
// the walk, the decode scan ran 15% slower, though most tails are a byte or two.
inline bool same_bytes(const unsigned char* a, const unsigned char* b, size_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  for (; n > 0; ++a, ++b, --n) {
    if (*a != *b) return false;
  }
  return true;
}

// Offsets into a trie's text are 32-bit.
void check_text_size(size_t bytes) {
  if (bytes > UINT32_MAX) throw std::length_error("morpheme map text of 4 GiB or more");
}

}  // namespace

// Lays a trie out over a text and its entries. A friend of MorphemeTrie.
struct TrieLayout {
  // Which string of an entry is the trie's key.
  enum class Keys { kKeys, kValues };

  static MorphemeTrie build(std::shared_ptr<const std::string> bytes,
                            std::span<const detail::TrieEntry> entries, Keys keys,
                            bool utf8_clean);
};

MorphemeTrie::MorphemeTrie()
    : nodes_(1), labels_(1 + kLabelPadding, 0), root_children_(256, kNone) {}

uint32_t MorphemeTrie::child(const Node& node, unsigned char byte) const {
  if (node.fanout == kRowNode) {
    // One load, after two compares that need no load: the walk is a chain of dependent loads.
    if (byte < node.row_low || byte > node.row_high) return kNone;
    return rows_[node.first_child + byte];
  }
  const unsigned char* labels = labels_.data() + node.first_child;
  const uint32_t count = node.fanout;
#if defined(__SSE2__)
  // At most kMaxScanned children: one compare of sixteen labels.
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(labels));
  auto hits = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(static_cast<char>(byte)))));
  hits &= (1u << count) - 1;  // labels past the children
  if (hits != 0) return node.first_child + static_cast<uint32_t>(__builtin_ctz(hits));
#else
  for (uint32_t i = 0; i < count; ++i) {
    if (labels[i] == byte) return node.first_child + i;
  }
#endif
  return kNone;
}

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
  const uint32_t* const root = root_children_.data();
  const auto* const stored =
      bytes_ ? reinterpret_cast<const unsigned char*>(bytes_->data()) : nullptr;
  const auto* p = begin;
  while (p < end) {
    // Bytes that start no key are copied as one run.
    const auto* run = p;
    while (p < end && root[*p] == kNone) ++p;
    if (p != run) out.append(reinterpret_cast<const char*>(run), p - run);
    if (p == end) break;

    uint32_t match_value = kNone;
    const unsigned char* match_end = nullptr;
    uint32_t node = root[*p];
    const auto* q = p + 1;
    // On reaching a node: its tail (no key ends inside one, so a mismatch ends the walk), then
    // the value of the key that ends there. The node comes in as an argument: read through
    // `node` in here, the decode scan of msa.txt ran 15% slower (the walk left registers).
    auto arrive = [&](const Node& n) {
      if (n.tail_size != 0) {
        if (static_cast<size_t>(end - q) < n.tail_size ||
            !same_bytes(q, stored + n.tail, n.tail_size)) {
          return false;
        }
        q += n.tail_size;
      }
      if (n.value != kNone) {
        match_value = n.value;
        match_end = q;
      }
      return true;
    };
    if (arrive(nodes_[node])) {
      while (nodes_[node].fanout != 0 && q < end) {
        const uint32_t next = child(nodes_[node], *q);
        if (next == kNone) break;
        node = next;
        ++q;
        if (!arrive(nodes_[node])) break;
      }
    }
    if (match_value != kNone) {
      const Span& v = values_[match_value];
      out.append(reinterpret_cast<const char*>(stored) + v.offset, v.size);
      p = match_end;
    } else {
      out.push_back(static_cast<char>(*p));
      ++p;
    }
  }
}

// The keys are sorted, so every node is a range of them sharing the node's prefix; its tail is
// what the range's first and last keys share beyond the label, its value the last inserted of
// the keys that end there, and its children the rest of the range split by the next byte.
// Walking the ranges breadth-first lays each node's children out next to each other in byte
// order, with no per-node allocation.
MorphemeTrie TrieLayout::build(std::shared_ptr<const std::string> bytes,
                               std::span<const detail::TrieEntry> entries, Keys keys,
                               bool utf8_clean) {
  MorphemeTrie trie;
  trie.entries_ = entries.size();
  trie.utf8_clean_ = utf8_clean;
  if (entries.empty()) return trie;
  const char* const text = bytes->data();
  trie.bytes_ = std::move(bytes);

  // A key, with its first eight bytes as a big-endian number (zero-padded): most comparisons of
  // the sort end there without reading the text.
  struct Sorted {
    uint64_t prefix;
    uint32_t offset, size;
    uint32_t entry;  // insertion order: of equal keys the one inserted last sorts last
  };
  const bool by_key = keys == Keys::kKeys;
  std::vector<Sorted> order;
  order.reserve(entries.size());
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const detail::TrieEntry& e = entries[i];
    const uint32_t offset = by_key ? e.key_offset : e.value_offset;
    const uint32_t size = by_key ? e.key_size : e.value_size;
    uint64_t prefix = 0;
    for (uint32_t b = 0; b < 8; ++b) {
      prefix = (prefix << 8) | (b < size ? static_cast<unsigned char>(text[offset + b]) : 0u);
    }
    order.push_back({prefix, offset, size, i});
  }
  std::sort(order.begin(), order.end(), [text](const Sorted& a, const Sorted& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    // The first min(8, sizes) bytes are equal.
    const uint32_t common = std::min(a.size, b.size);
    if (common > 8) {
      const int c = std::memcmp(text + a.offset + 8, text + b.offset + 8, common - 8);
      if (c != 0) return c < 0;
    }
    if (a.size != b.size) return a.size < b.size;
    return a.entry < b.entry;
  });
  auto byte_at = [text](const Sorted& s, size_t depth) {
    return static_cast<unsigned char>(text[s.offset + depth]);
  };

  // Breadth-first: nodes are processed in the order they are made, so a node waiting to be
  // processed keeps its range of `order` and its depth (the key bytes consumed by the edges down
  // to it, tail excluded) in its own fields, and no queue is needed.
  auto pending = [&trie](uint32_t node, uint32_t lo, uint32_t hi, size_t depth) {
    MorphemeTrie::Node& n = trie.nodes_[node];
    n.first_child = lo;
    n.value = hi;
    n.tail = static_cast<uint32_t>(depth);
  };
  // A compressed trie has at most two nodes per distinct key (its end, and a branch above it),
  // and only keys longer than kMaxTail add more.
  trie.nodes_.reserve(2 * order.size() + 1);
  trie.labels_.resize(1);
  trie.labels_.reserve(2 * order.size() + 1 + kLabelPadding);
  trie.values_.reserve(order.size());
  pending(0, 0, static_cast<uint32_t>(order.size()), 0);
  for (uint32_t node = 0; node < trie.nodes_.size(); ++node) {
    const uint32_t range_lo = trie.nodes_[node].first_child;
    const uint32_t range_hi = trie.nodes_[node].value;
    size_t depth = trie.nodes_[node].tail;
    uint32_t tail = 0;
    if (node != 0) {
      // Bytes every key of the range shares: since the keys are sorted, those its first and
      // last share. A key that ends earlier ends the tail too.
      const Sorted& first = order[range_lo];
      const Sorted& last = order[range_hi - 1];
      const size_t limit = std::min<size_t>(std::min(first.size, last.size) - depth, kMaxTail);
      if (range_hi - range_lo == 1) {
        tail = static_cast<uint32_t>(limit);
      } else {
        while (tail < limit && byte_at(first, depth + tail) == byte_at(last, depth + tail)) {
          ++tail;
        }
      }
      MorphemeTrie::Node& n = trie.nodes_[node];
      n.tail = first.offset + static_cast<uint32_t>(depth);
      n.tail_size = static_cast<uint8_t>(tail);
      depth += tail;
    }
    // Keys that end here sort first; the last of them is the value.
    uint32_t lo = range_lo;
    while (lo < range_hi && order[lo].size == depth) ++lo;
    uint32_t value = MorphemeTrie::kNone;
    if (lo != range_lo) {
      const detail::TrieEntry& e = entries[order[lo - 1].entry];
      value = static_cast<uint32_t>(trie.values_.size());
      trie.values_.push_back(by_key ? MorphemeTrie::Span{e.value_offset, e.value_size}
                                    : MorphemeTrie::Span{e.key_offset, e.key_size});
    }
    // One child per distinct next byte.
    const auto first_child = static_cast<uint32_t>(trie.nodes_.size());
    uint16_t children = 0;
    for (uint32_t i = lo; i < range_hi;) {
      const uint32_t from = i;
      const unsigned char label = byte_at(order[i], depth);
      while (i < range_hi && byte_at(order[i], depth) == label) ++i;
      const auto child = static_cast<uint32_t>(trie.nodes_.size());
      trie.nodes_.emplace_back();
      pending(child, from, i, depth + 1);
      trie.labels_.push_back(label);
      if (node == 0) trie.root_children_[label] = child;
      ++children;
    }
    MorphemeTrie::Node& n = trie.nodes_[node];
    n.first_child = first_child;
    n.value = value;
    if (children <= MorphemeTrie::kMaxScanned) {
      n.fanout = static_cast<uint8_t>(children);
    } else {
      // A row over the node's labels, indexed by the byte itself: it starts `smallest` entries
      // before its first. The rows of Arabic and Private-Use-Area keys cover the 64
      // continuation bytes at most, where a full row would take 256 entries.
      const unsigned char smallest = trie.labels_[first_child];
      const unsigned char largest = trie.labels_[first_child + children - 1];
      const size_t entries_at = trie.rows_.size();
      n.fanout = MorphemeTrie::kRowNode;
      n.row_low = smallest;
      n.row_high = largest;
      n.first_child = static_cast<uint32_t>(entries_at - smallest);  // wraps if need be
      trie.rows_.resize(entries_at + (largest - smallest) + 1, MorphemeTrie::kNone);
      for (uint32_t c = first_child; c < first_child + children; ++c) {
        trie.rows_[entries_at + (trie.labels_[c] - smallest)] = c;
      }
    }
  }
  trie.labels_.resize(trie.labels_.size() + kLabelPadding, 0);
  trie.nodes_.shrink_to_fit();
  trie.labels_.shrink_to_fit();
  trie.values_.shrink_to_fit();
  trie.rows_.shrink_to_fit();
  return trie;
}

void MorphemeTrieBuilder::insert(std::string_view key, std::string_view value) {
  check_text_size(bytes_.size() + key.size() + value.size());
  utf8_clean_ = utf8_clean_ && is_valid_utf8(key) && is_valid_utf8(value);
  const auto at = static_cast<uint32_t>(bytes_.size());
  const auto key_size = static_cast<uint32_t>(key.size());
  entries_.push_back({at, key_size, at + key_size, static_cast<uint32_t>(value.size())});
  bytes_ += key;
  bytes_ += value;
}

MorphemeTrie MorphemeTrieBuilder::build() const {
  return TrieLayout::build(std::make_shared<const std::string>(bytes_), entries_,
                           TrieLayout::Keys::kKeys, utf8_clean_);
}

namespace {

// A map's keys and values laid out back to back, in the map's order.
struct MapText {
  std::shared_ptr<const std::string> bytes;
  std::vector<detail::TrieEntry> entries;
  bool utf8_clean = true;
};

MapText lay_out(const MorfMap& map) {
  size_t total = 0;
  for (const auto& [key, value] : map) total += key.size() + value.size();
  check_text_size(total);
  auto bytes = std::make_shared<std::string>();
  bytes->reserve(total);
  MapText text;
  text.entries.reserve(map.size());
  for (const auto& [key, value] : map) {
    text.utf8_clean = text.utf8_clean && is_valid_utf8(key) && is_valid_utf8(value);
    const auto at = static_cast<uint32_t>(bytes->size());
    const auto key_size = static_cast<uint32_t>(key.size());
    text.entries.push_back({at, key_size, at + key_size, static_cast<uint32_t>(value.size())});
    bytes->append(key).append(value);
  }
  text.bytes = std::move(bytes);
  return text;
}

}  // namespace

MorphemeTrie build_morpheme_trie(const MorfMap& map) {
  MapText text = lay_out(map);
  return TrieLayout::build(std::move(text.bytes), text.entries, TrieLayout::Keys::kKeys,
                           text.utf8_clean);
}

MorphemeTrie build_inverse_morpheme_trie(const MorfMap& map) {
  MapText text = lay_out(map);
  return TrieLayout::build(std::move(text.bytes), text.entries, TrieLayout::Keys::kValues,
                           text.utf8_clean);
}

std::pair<MorphemeTrie, MorphemeTrie> build_morpheme_tries(const MorfMap& map) {
  MapText text = lay_out(map);
  MorphemeTrie forward =
      TrieLayout::build(text.bytes, text.entries, TrieLayout::Keys::kKeys, text.utf8_clean);
  MorphemeTrie inverse = TrieLayout::build(std::move(text.bytes), text.entries,
                                           TrieLayout::Keys::kValues, text.utf8_clean);
  return {std::move(forward), std::move(inverse)};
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
