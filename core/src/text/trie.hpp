// MorphemeTrie: a byte trie over the keys of a string map, and greedy longest-match replacement
// in one left-to-right scan. Keys and values are arbitrary byte strings.
// A MorphemeTrie is immutable once built and safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/morf_map.hpp"

namespace quarnelith {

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
  friend class MorphemeTrieBuilder;
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Node {
    uint32_t first_child = 0;  // children occupy [first_child, first_child + child_count)
    uint32_t value = kNone;    // index into values_, or kNone for an inner node
    uint32_t dense = kNone;    // row of dense_ for nodes with many children, else kNone
    uint16_t child_count = 0;  // up to 256
  };

  uint32_t child(const Node& node, unsigned char byte) const {
    if (node.dense != kNone) return dense_[(size_t{node.dense} << 8) | byte];
    const uint32_t end = node.first_child + node.child_count;
    for (uint32_t i = node.first_child; i < end; ++i) {
      if (labels_[i] == byte) return i;
    }
    return kNone;
  }

  std::vector<Node> nodes_;             // breadth-first; nodes_[0] is the root
  std::vector<unsigned char> labels_;   // labels_[i]: the byte that leads into node i
  std::vector<uint32_t> dense_;         // 256 child indexes per row
  std::vector<uint32_t> value_offsets_; // value i is values_[value_offsets_[i], [i+1])
  std::string values_;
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
  struct Entry {
    size_t key_offset, key_size;      // in keys_
    size_t value_offset, value_size;  // in values_
  };
  std::string_view key(const Entry& e) const { return {keys_.data() + e.key_offset, e.key_size}; }

  std::vector<Entry> entries_;  // in insertion order
  std::string keys_;            // every key, back to back
  std::string values_;          // every value, back to back
  bool utf8_clean_ = true;
};

// A trie over every entry of map.
MorphemeTrie build_morpheme_trie(const MorfMap& map);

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
