/*
 * A read-only byte trie that replaces the longest morpheme match, together with its builder.
 * MorphemeTrieBuilder inserts keys into growable nodes whose children are unsorted lists. build()
 * renumbers those nodes breadth-first into the flat nodes_, so each node's children are
 * consecutive and sorted by byte. labels_ holds the byte leading into each node. All values are
 * concatenated into values_ and indexed through value_offsets_. The root, and any node with many
 * children, also gets a 256-entry dense_ row. replace_longest_matches_into scans the text once,
 * and replace_morphemes_into adds a UTF-8 repair on top of it.
 */
#include "trie.hpp"

#include <algorithm>
#include <deque>

#include "utf8.hpp"

namespace quarnelith {
namespace {

// A node with at least this many children gets a 256-entry row: one load per step instead of a
// scan. Nodes after an Arabic lead byte (D8/D9) typically have dozens of children.
constexpr size_t kDenseThreshold = 12;

}  // namespace

// The empty trie: a single root, and value_offsets_ starting at {0}, so that value_offsets_[v + 1]
// is readable for every value v.
MorphemeTrie::MorphemeTrie() : nodes_(1), labels_(1, 0) { value_offsets_.push_back(0); }

std::string MorphemeTrie::replace_longest_matches(std::string_view text) const {
  std::string out;
  replace_longest_matches_into(text, out);
  return out;
}

void MorphemeTrie::replace_longest_matches_into(std::string_view text, std::string& out) const {
  // An empty trie copies the text as it is; out is still overwritten.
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
    // The walk remembers the deepest node that carries a value, so the longest key wins. For
    // example, with keys "ab" and "abcd" and the text "abcx", the walk fails at x, "ab" matches
    // with length 2, and scanning resumes at "c".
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
      // A value's bytes run from its offset up to the next value's offset.
      out.append(values_, from, value_offsets_[match_value + 1] - from);
      p += match_len;
    } else {
      out.push_back(static_cast<char>(*p));
      ++p;
    }
  }
}

MorphemeTrieBuilder::MorphemeTrieBuilder() : nodes_(1) {}

void MorphemeTrieBuilder::insert(std::string_view key, std::string_view value) {
  // Stays true only while every key and value inserted so far is valid UTF-8; build() copies it to
  // the trie.
  utf8_clean_ = utf8_clean_ && is_valid_utf8(key) && is_valid_utf8(value);
  uint32_t node = 0;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    auto& children = nodes_[node].children;
    auto it = std::find_if(children.begin(), children.end(),
                           [byte](const auto& e) { return e.first == byte; });
    if (it != children.end()) {
      node = it->second;
    } else {
      const auto next = static_cast<uint32_t>(nodes_.size());
      children.emplace_back(byte, next);
      nodes_.emplace_back();  // may reallocate: `children` is not used after this
      node = next;
    }
  }
  // A repeated key keeps its value slot and takes the new value, so the last insert wins; entries_
  // still counts every insert call.
  if (nodes_[node].value == MorphemeTrie::kNone) {
    nodes_[node].value = static_cast<uint32_t>(values_.size());
    values_.emplace_back(value);
  } else {
    values_[nodes_[node].value].assign(value);
  }
  ++entries_;
}

MorphemeTrie MorphemeTrieBuilder::build() const {
  MorphemeTrie trie;
  trie.entries_ = entries_;
  trie.utf8_clean_ = utf8_clean_;
  trie.nodes_.assign(nodes_.size(), {});
  trie.labels_.assign(nodes_.size(), 0);

  size_t value_bytes = 0;
  for (const auto& v : values_) value_bytes += v.size();
  // Reserving the summed size first means the concatenation below allocates once.
  trie.values_.reserve(value_bytes);
  trie.value_offsets_.clear();
  trie.value_offsets_.reserve(values_.size() + 1);
  for (const auto& v : values_) {
    trie.value_offsets_.push_back(static_cast<uint32_t>(trie.values_.size()));
    trie.values_ += v;
  }
  trie.value_offsets_.push_back(static_cast<uint32_t>(trie.values_.size()));

  // Breadth-first renumbering puts each node's children next to each other, sorted by byte.
  std::vector<std::pair<unsigned char, uint32_t>> sorted;
  std::deque<std::pair<uint32_t, uint32_t>> queue{{0, 0}};  // (builder node, flat index)
  uint32_t next_index = 1;
  while (!queue.empty()) {
    const auto [from, to] = queue.front();
    queue.pop_front();
    const TempNode& src = nodes_[from];
    MorphemeTrie::Node& dst = trie.nodes_[to];
    dst.value = src.value;
    sorted = src.children;
    std::sort(sorted.begin(), sorted.end());
    // Children receive consecutive indices from next_index in byte order. For example, a root with
    // children 'a' and 'b' gets first_child 1, and those children become nodes 1 and 2.
    dst.first_child = next_index;
    dst.child_count = static_cast<uint16_t>(sorted.size());
    // The root is looked up at every byte of the text, so it always gets a row.
    if (sorted.size() >= kDenseThreshold || to == 0) {
      // dense holds a row number: each row is 256 entries, so the row starts at dense * 256 in
      // dense_.
      dst.dense = static_cast<uint32_t>(trie.dense_.size() >> 8);
      trie.dense_.resize(trie.dense_.size() + 256, MorphemeTrie::kNone);
    }
    for (const auto& [byte, child] : sorted) {
      trie.labels_[next_index] = byte;
      // A node without a row is recognised by dense being kNone.
      if (dst.dense != MorphemeTrie::kNone) {
        trie.dense_[(size_t{dst.dense} << 8) | byte] = next_index;
      }
      queue.emplace_back(child, next_index);
      ++next_index;
    }
  }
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
  // Valid keys start on a lead byte and end on a whole character, so in valid text every match
  // covers whole characters; with valid values the output stays valid and needs no check.
  if ((input == TextUtf8::kValid && trie.utf8_clean()) || is_valid_utf8(out)) return;
  // Otherwise any ill-formed output is repaired into valid UTF-8.
  out = to_utf8_lossy(out);
}

}  // namespace quarnelith
