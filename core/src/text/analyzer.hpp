// MorphAnalyzer: the tokenizer's morpheme map (morpheme -> one character) with its reverse map,
// and the analyser's reference data of Arabic morphology (the ten verb forms, prefixes and
// suffixes), which it only holds. Immutable once built; safe to read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/ordered_map.hpp"
#include "text/decoder.hpp"

namespace quarnelith {

// From a morpheme to the one (Private-Use-Area) character that stands for it, in the order
// given (dict order from Python, member order in a file).
using MorphemeCharMap = OrderedMap<std::string, char32_t>;

// One of the ten verb forms, spelled on the root letters U+0641 U+0639 U+0644.
struct VerbForm {
  std::string pattern;   // the vowelled Arabic pattern, UTF-8
  std::string template_; // (`template` is a keyword) transliterated shape: C per root consonant,
                         // ' for the initial hamza
  uint8_t form;          // 1 to 10
};

class MorphAnalyzer {
 public:
  // Takes morpheme_map over unchanged and builds reverse_map from it: for every entry, in the
  // map's order, character -> morpheme, so where several morphemes share a character the one
  // given last is kept. Checks neither characters nor morphemes. Cannot fail.
  explicit MorphAnalyzer(MorphemeCharMap morpheme_map);

  const std::vector<VerbForm>& verb_forms() const { return verb_forms_; }  // forms 1 to 10
  const MorphemeCharMap& morpheme_map() const { return morpheme_map_; }
  const CharMorfMap& reverse_map() const { return reverse_map_; }
  const std::unordered_set<std::string>& prefixes() const { return prefixes_; }  // eleven
  const std::unordered_set<std::string>& suffixes() const { return suffixes_; }  // fourteen

 private:
  std::vector<VerbForm> verb_forms_;
  MorphemeCharMap morpheme_map_;
  CharMorfMap reverse_map_;
  std::unordered_set<std::string> prefixes_;
  std::unordered_set<std::string> suffixes_;
};

}  // namespace quarnelith
