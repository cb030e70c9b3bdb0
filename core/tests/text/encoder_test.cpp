/*
 * Checks normalize_by_level against a slow per-character reference at the light, medium and
 * aggressive levels, both on hand-written cases and on whole Unicode ranges. Ill-formed bytes must
 * come out unchanged. An Encoder whose optional normalizer is set must use that normalizer in
 * place of its level, both for normalize_text and for encode_text. The is_arabic and is_pua range
 * predicates are probed at their edges.
 */
#include "text/encoder.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/utf8.hpp"
#include "text_test_support.hpp"

namespace quarnelith {
namespace {

using test_support::kLevels;
using test_support::u8;

// The passes one by one, as a slow reference: delete, then map, character by character.
std::string reference_normalize(std::u32string_view in, NormalizationLevel level) {
  // The reference works on decoded code points and re-encodes with u8 at the end, so it can only
  // be trusted on well-formed input.
  std::u32string out;
  for (char32_t c : in) {
    // Deletion comes first: harakat U+064B–U+0652, superscript alef and tatweel are dropped at
    // every level, and continue skips all the mapping steps.
    if ((c >= 0x064B && c <= 0x0652) || c == 0x0670 || c == 0x0640) continue;
    // Zero-width characters, the BOM and the bidi embedding and isolate controls are also dropped
    // at every level.
    if ((c >= 0x200B && c <= 0x200D) || c == 0xFEFF || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069)) {
      continue;
    }
    // These mappings hold at every level. For example, U+0665 becomes '0' + 5, which is '5'.
    if (c == 0x0623 || c == 0x0625 || c == 0x0622) c = 0x0627;
    if (c == 0x0649) c = 0x064A;
    if (c >= 0x0660 && c <= 0x0669) c = U'0' + (c - 0x0660);
    // Medium and aggressive both take this branch, because the test is != kLight.
    if (level != NormalizationLevel::kLight) {
      if (c == 0x0624) c = 0x0648;
      if (c == 0x0626) c = 0x064A;
      if (c == 0x0671) c = 0x0627;
    }
    // Only aggressive folds taa marbouta into heh, so U+0629 survives the other two levels.
    if (level == NormalizationLevel::kAggressive && c == 0x0629) c = 0x0647;
    out.push_back(c);
  }
  return u8(out);
}

// Each case gives the expected output at all three levels, so a rule's level threshold shows up as
// a column where the outputs differ.
TEST(NormalizeByLevel, CasesAtEachLevel) {
  struct Case {
    std::u32string input;
    std::u32string light, medium, aggressive;
  };
  const Case cases[] = {
      {U"", U"", U"", U""},
      {U"\u064B\u0651\u0640\u200B\uFEFF\u202A\u2069\u0670", U"", U"", U""},
      {U"\u0623\u0625\u0622\u0649", U"\u0627\u0627\u0627\u064A", U"\u0627\u0627\u0627\u064A",
       U"\u0627\u0627\u0627\u064A"},
      {U"\u0660\u0669\u06F0\u06F9", U"09\u06F0\u06F9", U"09\u06F0\u06F9", U"09\u06F0\u06F9"},
      {U"\u0624\u0626\u0671", U"\u0624\u0626\u0671", U"\u0648\u064A\u0627", U"\u0648\u064A\u0627"},
      {U"\u0629", U"\u0629", U"\u0629", U"\u0647"},
      {U"\u0653\u0654\u0655\u200E\u200F\u2060", U"\u0653\u0654\u0655\u200E\u200F\u2060",
       U"\u0653\u0654\u0655\u200E\u200F\u2060", U"\u0653\u0654\u0655\u200E\u200F\u2060"},
      {U"\u0645\u0651\u064E", U"\u0645", U"\u0645", U"\u0645"},  // shadda + fatha on one letter
      {U"  a\tb \uE000\U000F0000 ", U"  a\tb \uE000\U000F0000 ", U"  a\tb \uE000\U000F0000 ",
       U"  a\tb \uE000\U000F0000 "},
  };
  for (const auto& c : cases) {
    const std::string in = u8(c.input);
    EXPECT_EQ(normalize_by_level(in, NormalizationLevel::kLight), u8(c.light)) << in;
    EXPECT_EQ(normalize_by_level(in, NormalizationLevel::kMedium), u8(c.medium)) << in;
    EXPECT_EQ(normalize_by_level(in, NormalizationLevel::kAggressive), u8(c.aggressive)) << in;
  }
}

// The texts are compared as one long string, so this also checks that the real pass never lets one
// character affect its neighbour, as the reference never does.
TEST(NormalizeByLevel, MatchesReferenceOverEveryCharacterNearTheMappedBlocks) {
  // Every character of the blocks the table and format checks touch, in one text, plus
  // neighbours whose UTF-8 shares lead bytes (E2 xx, EF xx).
  std::u32string all;
  for (char32_t c = 0x0580; c <= 0x0800; ++c) all.push_back(c);
  for (char32_t c = 0x2000; c <= 0x20FF; ++c) all.push_back(c);
  for (char32_t c = 0xFE00; c <= 0xFFFD; ++c) all.push_back(c);
  for (auto level : kLevels) {
    EXPECT_EQ(normalize_by_level(u8(all), level), reference_normalize(all, level));
  }
}

// These are truncated lead sequences from the Arabic block (D8), the format block (E2 80) and the
// BOM (EF BB), plus a lone 0xFF. A pass that acts on prefixes would corrupt them.
TEST(NormalizeByLevel, InvalidBytesPassThroughUnchanged) {
  const std::string bad = "\xD8 \xE2\x80 \xEF\xBB \xFF";
  for (auto level : kLevels) EXPECT_EQ(normalize_by_level(bad, level), bad);
}

TEST(Encoder, NormalizerReplacesTheLevelWhenPresent) {
  // Harakat and hamza carriers stay, tatweel and U+200D go, white space collapses: neither
  // level does all of that, so the result shows which normalization ran.
  NormalizerConfig config;
  config.remove_tatweel = true;
  config.whitespace = WhitespaceMode::kCollapse;
  // The key keeps its fatha, but the aggressive level deletes harakat from the text, so the key
  // never matches.
  Encoder encoder = build_encoder({{"\u0624\u064E", "\uE000"}}, NormalizationLevel::kAggressive);
  const std::string text = u8(U"  \u0624\u064E\u0640\u200D \u0629  ");
  const std::string by_level = normalize_by_level(text, NormalizationLevel::kAggressive);
  EXPECT_EQ(normalize_text(encoder, text), by_level);
  EXPECT_EQ(encode_text(encoder, text), by_level);  // the key kept its haraka; no match

  // Once a config is emplaced, the level is ignored: the fatha and U+0629 stay, so the key matches
  // and encodes to U+E000.
  encoder.normalizer.emplace(config);
  EXPECT_EQ(normalize_text(encoder, text), u8(U"\u0624\u064E \u0629"));
  EXPECT_EQ(encode_text(encoder, text), u8(U"\uE000 \u0629"));
  EXPECT_EQ(encode_text(encoder, ""), "");
}

// The cases pair each range end with the code point just outside it: U+06FF and U+0700, U+FDFF and
// U+FE00, U+F8FF and U+F900, U+FFFFD and U+FFFFE.
TEST(CharacterTests, RangeBounds) {
  struct Case {
    char32_t ch;
    bool arabic, pua;
  };
  const Case cases[] = {
      {0x0600, true, false},  {0x06FF, true, false},  {0x0700, false, false},
      {0x0750, true, false},  {0x08A0, true, false},  {0xFB50, true, false},
      {0xFDFF, true, false},  {0xFE00, false, false}, {0xFE70, true, false},
      {0xFEFF, true, false},  {0xDFFF, false, false}, {0xE000, false, true},
      {0xF8FF, false, true},  {0xF900, false, false}, {0xEFFFF, false, false},
      {0xF0000, false, true}, {0xFFFFD, false, true}, {0xFFFFE, false, false},
      {0xFFFFF, false, false}, {U'a', false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_arabic(c.ch), c.arabic) << std::hex << static_cast<uint32_t>(c.ch);
    EXPECT_EQ(is_pua(c.ch), c.pua) << std::hex << static_cast<uint32_t>(c.ch);
  }
}

}  // namespace
}  // namespace quarnelith
