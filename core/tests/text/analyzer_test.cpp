/*
 * Tests MorphAnalyzer's fixed tables and its reverse map. The verb forms, prefixes and suffixes
 * are written here by code point and compared with the analyzer's UTF-8 strings through u8. The
 * reverse map built from a MorphemeCharMap must send each character back to a morpheme that maps
 * to it.
 */
#include "text/analyzer.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "text_test_support.hpp"

namespace quarnelith {
namespace {

using test_support::u8;

// The tables by code point, so a wrong letter in the source's escapes shows.
TEST(MorphAnalyzer, ReferenceTablesByCodePoint) {
  // Built with an empty morpheme map; the verb-form count below is 10 for every map tried.
  const MorphAnalyzer analyzer({});
  struct Form {
    std::u32string pattern;
    const char* template_;
  };
  const Form forms[] = {
      {U"\u0641\u064E\u0639\u064E\u0644\u064E", "CaCaCa"},
      {U"\u0641\u064E\u0639\u064E\u0651\u0644\u064E", "CaCCaCa"},
      {U"\u0641\u064E\u0627\u0639\u064E\u0644\u064E", "CaaCaCa"},
      {U"\u0623\u064E\u0641\u0652\u0639\u064E\u0644\u064E", "'aCCaCa"},
      {U"\u062A\u064E\u0641\u064E\u0639\u064E\u0651\u0644\u064E", "taCaCCaCa"},
      {U"\u062A\u064E\u0641\u064E\u0627\u0639\u064E\u0644\u064E", "taCaaCaCa"},
      {U"\u0627\u0650\u0646\u0652\u0641\u064E\u0639\u064E\u0644\u064E", "inCaCaCa"},
      {U"\u0627\u0650\u0641\u0652\u062A\u064E\u0639\u064E\u0644\u064E", "iCtaCaCa"},
      {U"\u0627\u0650\u0641\u0652\u0639\u064E\u0644\u064E\u0651", "iCCaCCa"},
      {U"\u0627\u0650\u0633\u0652\u062A\u064E\u0641\u0652\u0639\u064E\u0644\u064E", "istaCCaCa"},
  };
  ASSERT_EQ(analyzer.verb_forms().size(), std::size(forms));
  // Forms must come in order, each numbered by its position from 1 to 10.
  for (size_t i = 0; i < std::size(forms); ++i) {
    const VerbForm& form = analyzer.verb_forms()[i];
    EXPECT_EQ(form.form, i + 1);
    EXPECT_EQ(form.pattern, u8(forms[i].pattern)) << "form " << i + 1;
    EXPECT_EQ(form.template_, forms[i].template_) << "form " << i + 1;
  }

  const std::u32string prefixes[] = {
      U"\u0648", U"\u0641", U"\u0628", U"\u0644", U"\u0643", U"\u0633",
      U"\u0644\u0644", U"\u0648\u0627\u0644", U"\u0641\u0627\u0644", U"\u0628\u0627\u0644",
      U"\u0627\u0644"};
  const std::u32string suffixes[] = {
      U"\u0643", U"\u0647", U"\u0647\u0627", U"\u0647\u0645", U"\u0647\u0646", U"\u0643\u0645",
      U"\u0643\u0646", U"\u0646\u0627", U"\u064A", U"\u0648\u0646", U"\u064A\u0646",
      U"\u0627\u062A", U"\u0629", U"\u0627\u0646"};
  std::set<std::string> want_prefixes, want_suffixes;
  for (const auto& p : prefixes) want_prefixes.insert(u8(p));
  for (const auto& s : suffixes) want_suffixes.insert(u8(s));
  // Sets ignore order, and the size checks below catch a duplicate entry that a set would hide.
  EXPECT_EQ(std::set<std::string>(analyzer.prefixes().begin(), analyzer.prefixes().end()),
            want_prefixes);
  EXPECT_EQ(std::set<std::string>(analyzer.suffixes().begin(), analyzer.suffixes().end()),
            want_suffixes);
  EXPECT_EQ(analyzer.prefixes().size(), 11u);
  EXPECT_EQ(analyzer.suffixes().size(), 14u);
}

TEST(MorphAnalyzer, ReverseMapInvertsTheMorphemeMap) {
  struct Case {
    const char* what;
    MorphemeCharMap map;
    CharMorfMap distinct_part;  // the entries whose character only one morpheme has
    size_t reverse_size;
  };
  // When two morphemes share a character, the reverse map keeps a single entry for it, so three
  // morphemes give a size of 2. Which of the two is kept is not pinned, only that it maps back.
  // Characters outside the Private Use Area and the empty morpheme are inverted like any other.
  const Case cases[] = {
      {"empty", {}, {}, 0},
      {"one to one, characters outside the Private Use Area taken as they are",
       {{"\xD8\xA7\xD9\x84", 0xE000}, {"x", U'a'}, {"", 0x10FFFF}},
       {{0xE000, "\xD8\xA7\xD9\x84"}, {U'a', "x"}, {0x10FFFF, ""}},
       3},
      {"two morphemes share a character", {{"a", 0xE000}, {"b", 0xE000}, {"c", 0xE001}},
       {{0xE001, "c"}}, 2},
  };
  for (const auto& c : cases) {
    const MorphAnalyzer analyzer{MorphemeCharMap(c.map)};
    EXPECT_EQ(analyzer.morpheme_map(), c.map) << c.what;
    EXPECT_EQ(analyzer.reverse_map().size(), c.reverse_size) << c.what;
    // Checked against the input map itself, so this holds even where the kept morpheme is not
    // pinned.
    for (const auto& [ch, morpheme] : analyzer.reverse_map()) {
      // Every reverse entry points back to a morpheme that maps to its character.
      const auto it = c.map.find(morpheme);
      ASSERT_NE(it, c.map.end()) << c.what;
      EXPECT_EQ(it->second, ch) << c.what;
    }
    for (const auto& [ch, morpheme] : c.distinct_part) {
      const std::string* found = analyzer.reverse_map().get(ch);
      ASSERT_NE(found, nullptr) << c.what;
      EXPECT_EQ(*found, morpheme) << c.what;
    }
    EXPECT_EQ(analyzer.verb_forms().size(), 10u) << c.what;
  }
}

}  // namespace
}  // namespace quarnelith
