// MorphemeTrie: a byte trie over the keys of a string map, and greedy longest-match replacement
// in one left-to-right scan. Keys and values are arbitrary byte strings.
// A MorphemeTrie is immutable once built and safe to share between threads. It keeps the text of
// its keys and values in one buffer that it may share, read only, with other tries built from
// the same map (a codec's encoder and decoder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/morf_map.hpp"

namespace quarnelith {

namespace detail {
// One entry of a trie's text: where its key and its value lie in the shared buffer.
struct TrieEntry {
  uint32_t key_offset, key_size, value_offset, value_size;
};
}  // namespace detail

class MorphemeTrie {
 public:
  // An empty trie: entries() is 0 and replacement returns the text unchanged.
  MorphemeTrie();

  // The number of insertions made, repeated keys included. 0 means "replaces nothing".
  size_t entries() const { return entries_; }

  // True when every key and value is valid UTF-8: replacement in valid text then gives valid
  // text, since a valid key never starts or ends inside a character.
  bool utf8_clean() const { return utf8_clean_; }

  // Each position takes the value of the longest key starting there, else copies one byte.
  // Matched text is never rescanned; the scan never backtracks.
  std::string replace_longest_matches(std::string_view text) const;
  // The same into `out`, whose content is replaced and whose capacity is reused.
  // REQUIRES: out does not alias text.
  void replace_longest_matches_into(std::string_view text, std::string& out) const;

 private:
  friend struct TrieLayout;
  static constexpr uint32_t kNone = UINT32_MAX;

  // A node stands for the key prefix that ends after the edge into it: its label (one byte,
  // labels_[node]) and then `tail_size` more bytes at bytes_[tail], the bytes that every key
  // below shares. Chains of nodes with one child and no value are so stored as byte strings, not
  // as a node per byte.
  static constexpr uint8_t kMaxScanned = 16;  // children found by comparing their labels
  static constexpr uint8_t kRowNode = 0xFF;   // `fanout` of a node whose children are in a row
  struct Node {
    // Children occupy [first_child, first_child + fanout) in ascending label order. A node with
    // more than kMaxScanned children has fanout kRowNode instead, and its child for a byte in
    // [row_low, row_high] is rows_[first_child + byte] (kNone where it has none).
    uint32_t first_child = 0;
    uint32_t value = kNone;  // index into values_, or kNone for an inner node
    uint32_t tail = 0;       // offset of the edge's bytes after the label, in bytes_
    uint8_t tail_size = 0;
    uint8_t fanout = 0;      // 0 for a leaf
    uint8_t row_low = 0, row_high = 0;
  };
  struct Span {
    uint32_t offset, size;  // in bytes_
  };

  // The child of `node` whose label is `byte`, or kNone.
  uint32_t child(const Node& node, unsigned char byte) const;

  std::vector<Node> nodes_;               // breadth-first; nodes_[0] is the root
  std::vector<unsigned char> labels_;     // labels_[i]: the first byte of the edge into node i,
                                          // padded so that 16 bytes can be read from any node
  std::vector<uint32_t> root_children_;   // 256 entries: the root's child for each byte
  // The rows of the nodes with many children: a node's child for each byte from its smallest
  // label to its largest, kNone where there is none.
  std::vector<uint32_t> rows_;
  std::vector<Span> values_;
  std::shared_ptr<const std::string> bytes_;  // key and value text, shared read only
  size_t entries_ = 0;
  bool utf8_clean_ = true;
};

// Collects insertions, then lays the trie out flat. Inserting a key again replaces its value and
// still counts as an insertion; the empty key sets the root's value, which no scan takes.
class MorphemeTrieBuilder {
 public:
  // Copies key and value.
  void insert(std::string_view key, std::string_view value);
  MorphemeTrie build() const;

 private:
  std::string bytes_;                      // every key and value, back to back
  std::vector<detail::TrieEntry> entries_;  // in insertion order
  bool utf8_clean_ = true;
};

// A trie over every entry of map, key -> value.
MorphemeTrie build_morpheme_trie(const MorfMap& map);
// A trie over every entry of map turned round, value -> key, the entries inserted in the map's
// order: of keys that share a value, the one given last is kept.
MorphemeTrie build_inverse_morpheme_trie(const MorfMap& map);
// Both, over one copy of the map's text: (key -> value, value -> key).
std::pair<MorphemeTrie, MorphemeTrie> build_morpheme_tries(const MorfMap& map);

// Whether a caller vouches that its text is valid UTF-8.
enum class TextUtf8 { kUnchecked, kValid };

// replace_longest_matches, then the bytes as text with each maximal invalid UTF-8 subpart
// replaced by U+FFFD (valid output is returned as is). With kValid and a utf8_clean() trie the
// output is valid by construction and is not scanned again.
std::string replace_morphemes(const MorphemeTrie& trie, std::string_view text,
                              TextUtf8 input = TextUtf8::kUnchecked);
// The same into `out` (content replaced, capacity reused). REQUIRES: out does not alias text.
void replace_morphemes_into(const MorphemeTrie& trie, std::string_view text, TextUtf8 input,
                            std::string& out);

}  // namespace quarnelith
