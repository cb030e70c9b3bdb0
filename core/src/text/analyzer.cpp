/*
 * The constructor builds the analyzer's lookup data once. It moves the morpheme map in and fills
 * the reverse map from character to morpheme in map order. It then copies the constant tables of
 * prefixes, suffixes and ten vowelled verb patterns into owned strings and sets.
 */
#include "text/analyzer.hpp"

#include <string_view>
#include <utility>

namespace quarnelith {
namespace {

// Both fields are views into string literals; the constructor copies them into VerbForm's owned
// strings.
struct VerbFormSpelling {
  std::string_view pattern;
  std::string_view template_;
};

// Forms 1 to 10 on the root fa-ayn-lam. A fatha stands before the shadda where both sit on one
// letter. Form 8's template follows the others: the root letters as C, the infixed t written out.
constexpr VerbFormSpelling kVerbForms[] = {
    {"\u0641\u064E\u0639\u064E\u0644\u064E", "CaCaCa"},
    {"\u0641\u064E\u0639\u064E\u0651\u0644\u064E", "CaCCaCa"},
    {"\u0641\u064E\u0627\u0639\u064E\u0644\u064E", "CaaCaCa"},
    {"\u0623\u064E\u0641\u0652\u0639\u064E\u0644\u064E", "'aCCaCa"},
    {"\u062A\u064E\u0641\u064E\u0639\u064E\u0651\u0644\u064E", "taCaCCaCa"},
    {"\u062A\u064E\u0641\u064E\u0627\u0639\u064E\u0644\u064E", "taCaaCaCa"},
    {"\u0627\u0650\u0646\u0652\u0641\u064E\u0639\u064E\u0644\u064E", "inCaCaCa"},
    {"\u0627\u0650\u0641\u0652\u062A\u064E\u0639\u064E\u0644\u064E", "iCtaCaCa"},
    {"\u0627\u0650\u0641\u0652\u0639\u064E\u0644\u064E\u0651", "iCCaCCa"},
    {"\u0627\u0650\u0633\u0652\u062A\u064E\u0641\u0652\u0639\u064E\u0644\u064E", "istaCCaCa"},
};

// Each entry is UTF-8 text of one or more letters. The set built from these keeps no order and
// collapses duplicates.
constexpr std::string_view kPrefixes[] = {
    "\u0648", "\u0641", "\u0628", "\u0644", "\u0643", "\u0633",
    "\u0644\u0644", "\u0648\u0627\u0644", "\u0641\u0627\u0644", "\u0628\u0627\u0644", "\u0627\u0644",
};

constexpr std::string_view kSuffixes[] = {
    "\u0643", "\u0647", "\u0647\u0627", "\u0647\u0645", "\u0647\u0646", "\u0643\u0645",
    "\u0643\u0646", "\u0646\u0627", "\u064A", "\u0648\u0646", "\u064A\u0646", "\u0627\u062A",
    "\u0629", "\u0627\u0646",
};

}  // namespace

MorphAnalyzer::MorphAnalyzer(MorphemeCharMap morpheme_map)
    : morpheme_map_(std::move(morpheme_map)) {
  reverse_map_.reserve(morpheme_map_.size());
  // insert_or_assign lets a later morpheme that shares a character overwrite an earlier one. For
  // example, entries a→X then b→X leave X→b.
  for (const auto& [morpheme, ch] : morpheme_map_) reverse_map_.insert_or_assign(ch, morpheme);
  for (std::string_view prefix : kPrefixes) prefixes_.emplace(prefix);
  for (std::string_view suffix : kSuffixes) suffixes_.emplace(suffix);
  verb_forms_.reserve(std::size(kVerbForms));
  // Form numbers come from table position, so row k, counting from one, is form k. Reordering
  // kVerbForms would renumber the forms.
  uint8_t form = 1;
  for (const auto& [pattern, template_] : kVerbForms) {
    verb_forms_.push_back(VerbForm{std::string(pattern), std::string(template_), form++});
  }
}

}  // namespace quarnelith
