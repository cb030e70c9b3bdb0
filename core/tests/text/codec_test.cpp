/*
 * Tests SarfCodec, which is built from a MorfMap and a normalization level. encode normalizes at
 * that level and replaces the longest matching key with its Private-Use-Area value. decode runs a
 * byte-level decode, replaces values with keys from the inverted map and then repairs spacing.
 * roundtrip reports the normalized text, the decode of its encoding and whether the two are equal.
 * The one-shot encode_with_morf_map and decode_with_morf_map must agree with a codec built at
 * medium.
 */
#include "text/codec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/morf_map.hpp"
#include "common/utf8.hpp"
#include "text/decoder.hpp"
#include "text/encoder.hpp"
#include "text_test_support.hpp"

namespace quarnelith {
namespace {

using test_support::kLevels;
using test_support::u8;

// Morphemes of the fixture map, and the Private-Use-Area strings they encode to.
const std::string kAl = "\u0627\u0644";                                // ال
// Starts with kAl, so the pair tests that the longest match is chosen.
const std::string kAlKitab = "\u0627\u0644\u0643\u062A\u0627\u0628";   // الكتاب, extends ال
const std::string kKtb = "\u0643\u062A\u0628";                         // كتب
const std::string kUn = "\u0648\u0646";                                // ون
// Harakat are stripped from text before matching, so decode can produce this key but encode never
// matches it.
const std::string kMaFatha = "\u0645\u064E";                           // مَ, a key with a haraka
const std::string kE000 = u8(U"\uE000");
const std::string kE001 = u8(U"\uE001");
const std::string kE002 = u8(U"\uE002");
const std::string kE003 = u8(U"\uE003");
// Four UTF-8 bytes, the same byte length as kUn, which it encodes.
const std::string kF0000 = u8(U"\U000F0000");

MorfMap fixture_map() {
  return {{kAl, kE000}, {kAlKitab, kE001}, {kKtb, kE002}, {kUn, kF0000}, {kMaFatha, kE003}};
}

TEST(SarfCodec, EmptyMapEncodesToTheNormalizedText) {
  const std::string text = u8(U"\u0623\u064E\u0624\u0626\u0671\u0629 \u0661\u0640x  ");
  // With no keys, encode and normalize equal normalize_by_level at every level in kLevels.
  for (const NormalizationLevel level : kLevels) {
    const SarfCodec codec = SarfCodec::build({}, level);
    EXPECT_EQ(codec.encode(text), normalize_by_level(text, level)) << int(level);
    EXPECT_EQ(codec.normalize(text), normalize_by_level(text, level)) << int(level);
    EXPECT_EQ(codec.morf_map().size(), 0u);
    const CodecStats stats = codec.stats();
    EXPECT_EQ(stats.total_morphemes, 0u);
    EXPECT_EQ(stats.basic_pua_codes, 0u);
    EXPECT_EQ(stats.supplementary_pua_codes, 0u);
    // Decoding still applies the byte-level decode and the spacing clean-up.
    EXPECT_EQ(codec.decode(u8(U"  \u0628\u0120\u064E \uE000 1\u01202  ")),
              u8(U"\u0628\u064E \uE000 12"));
  }
}

TEST(SarfCodec, EmptyTextGivesEmptyResults) {
  // Maps with an empty key or an empty value must still leave empty text empty and the roundtrip
  // consistent.
  const MorfMap maps[] = {{}, fixture_map(), {{"", kE000}}, {{kAl, ""}}};
  for (const MorfMap& map : maps) {
    const SarfCodec codec = SarfCodec::build(map, NormalizationLevel::kMedium);
    EXPECT_EQ(codec.encode(""), "");
    EXPECT_EQ(codec.decode(""), "");
    EXPECT_EQ(codec.normalize(""), "");
    const RoundtripResult r = codec.roundtrip("");
    EXPECT_EQ(r.normalized, "");
    EXPECT_EQ(r.decoded, "");
    EXPECT_TRUE(r.is_consistent);
    EXPECT_EQ(encode_with_morf_map("", map), "");
    EXPECT_EQ(decode_with_morf_map("", map), "");
  }
}

TEST(SarfCodec, EncodeTable) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // In the second case the longer key fails at its last letter, so ال is replaced and كتا stays.
  // In the supplementary case medium turns ؤ into و, so the trailing ون matches and becomes the
  // four-byte value. Arabic-Indic digits become ASCII.
  const Case cases[] = {
      {"longer key wins", kAlKitab, kE001},
      {"shorter key where the longer one breaks off", kAl + "\u0643\u062A\u0627",
       kE000 + "\u0643\u062A\u0627"},
      {"adjacent keys", kAl + kKtb, kE000 + kE002},
      {"keys between other text", "x " + kKtb + " " + kKtb + ".",
       "x " + kE002 + " " + kE002 + "."},
      {"harakat removed before matching", "\u0643\u064E\u062A\u064E\u0628\u064E", kE002},
      {"tatweel removed before matching", "\u0643\u0640\u062A\u0628", kE002},
      {"alef forms normalized before matching", "\u0623\u0644", kE000},
      {"a key written with harakat never matches", kMaFatha, "\u0645"},
      {"supplementary value", "\u0645\u0624\u0645\u0646\u0648\u0646",
       "\u0645\u0648\u0645\u0646" + kF0000},
      {"text without keys is only normalized", "abc \u0661\u0662", "abc 12"},
  };
  const SarfCodec codec = SarfCodec::build(fixture_map(), NormalizationLevel::kMedium);
  for (const Case& c : cases) {
    // Each case runs through both the codec and the one-shot function built from the same map.
    EXPECT_EQ(codec.encode(c.input), c.expected) << c.name;
    EXPECT_EQ(encode_with_morf_map(c.input, fixture_map()), c.expected) << c.name;
  }
}

TEST(SarfCodec, DecodeTable) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // A Private-Use-Area character with no entry in the inverted map passes through, and a key
  // written with a haraka comes back whole.
  const Case cases[] = {
      {"values back to morphemes", kE001 + " " + kE000 + kE002, kAlKitab + " " + kAl + kKtb},
      {"supplementary value", "\u0645" + kF0000, "\u0645" + kUn},
      {"unknown PUA character stays", u8(U"\uE0FF\U000F0001"), u8(U"\uE0FF\U000F0001")},
      {"byte stand-ins decoded before morphemes", u8(U"\u0120\uE000\u0120\uE002\u010A"),
       kAl + " " + kKtb},
      // The clean-up runs after replacement, so the space before the full stop goes too.
      {"spacing repaired after replacement", kE002 + " .", kKtb + "."},
      {"a key written with a haraka comes back with it", u8(U"\u0628 \uE003"),
       u8(U"\u0628 \u0645\u064E")},
  };
  const SarfCodec codec = SarfCodec::build(fixture_map(), NormalizationLevel::kMedium);
  for (const Case& c : cases) {
    EXPECT_EQ(codec.decode(c.input), c.expected) << c.name;
    EXPECT_EQ(decode_with_morf_map(c.input, fixture_map()), c.expected) << c.name;
  }
}

TEST(SarfCodec, DecodeRunsReplacementBeforeSpacingCleanUp) {
  // The morphemes bring digits and a mark next to a space that the clean-up then removes.
  const MorfMap map = {{"1", kE000}, {"\u064E", kE001}};
  const SarfCodec codec = SarfCodec::build(map, NormalizationLevel::kMedium);
  EXPECT_EQ(codec.decode(kE000 + " 2"), "12");
  EXPECT_EQ(codec.decode("\u0628 " + kE001), "\u0628\u064E");
}

TEST(SarfCodec, EmptyKeyAndEmptyValue) {
  // An empty key is counted but never matches; an empty value deletes its key from the text,
  // and on the decode side its empty key never matches either.
  const SarfCodec empty_key = SarfCodec::build({{"", kE000}}, NormalizationLevel::kMedium);
  // The empty key still goes into the trie, so entries() is 1, but encode only normalizes the
  // alef.
  EXPECT_EQ(empty_key.encoder().morphemes.trie.entries(), 1u);
  EXPECT_EQ(empty_key.encode("\u0623b"), "\u0627b");
  // The inverted map sends kE000 to the empty key, so the value is deleted from the text.
  EXPECT_EQ(empty_key.decode("a" + kE000 + "b"), "ab");

  const SarfCodec empty_value = SarfCodec::build({{kAl, ""}}, NormalizationLevel::kMedium);
  // Both copies of ال disappear, leaving كتب alone.
  EXPECT_EQ(empty_value.encode(kAl + kKtb + kAl), kKtb);
  // The only inverted entry has an empty key, which never matches, so decode returns the text
  // unchanged.
  EXPECT_EQ(empty_value.decode(kKtb), kKtb);
  EXPECT_EQ(empty_value.stats().total_morphemes, 1u);
}

TEST(SarfCodec, SharedValueDecodesToTheMorphemeGivenLast) {
  const MorfMap map = {{kAl, kE000}, {kKtb, kE000}, {kUn, kE000}, {"x", kE001}};
  const SarfCodec codec = SarfCodec::build(map, NormalizationLevel::kMedium);
  EXPECT_EQ(codec.encode(kAl), kE000);
  EXPECT_EQ(codec.encode(kKtb), kE000);
  EXPECT_EQ(codec.encode(kUn), kE000);
  // Three keys share kE000, and decode maps it to kUn, the last of them in map order.
  EXPECT_EQ(codec.decode(kE000 + " " + kE001 + kE000), kUn + " x" + kUn);
  EXPECT_EQ(codec.stats().total_morphemes, 4u);
}

TEST(InvertMorfMap, SwapsKeysAndValues) {
  struct Case {
    const char* name;
    MorfMap map;
    MorfMap expected;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"distinct values", {{kAl, kE000}, {kKtb, kF0000}}, {{kE000, kAl}, {kF0000, kKtb}}},
      {"empty key and value", {{"", "v"}, {"k", ""}}, {{"v", ""}, {"", "k"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(invert_morf_map(c.map), c.expected) << c.name;
}

TEST(InvertMorfMap, SharedValueKeepsTheKeyGivenLast) {
  // Value 1 comes from a, b and d, so d is kept; 2 comes from c and e, so e; 3 comes only from f.
  const MorfMap map = {{"a", "1"}, {"b", "1"}, {"c", "2"}, {"d", "1"}, {"e", "2"}, {"f", "3"}};
  const MorfMap expected = {{"1", "d"}, {"2", "e"}, {"3", "f"}};
  const MorfMap inverted = invert_morf_map(map);
  // ranges::equal compares the entries pairwise in iteration order.
  EXPECT_TRUE(std::ranges::equal(inverted, expected));
}

TEST(SarfCodec, KeepsTheMapItWasBuiltFrom) {
  const MorfMap map = fixture_map();
  const SarfCodec codec = SarfCodec::build(map, NormalizationLevel::kLight);
  EXPECT_EQ(codec.morf_map(), map);
  EXPECT_EQ(codec.encoder().level, NormalizationLevel::kLight);
  // With distinct values, each trie holds one entry per map entry.
  EXPECT_EQ(codec.encoder().morphemes.trie.entries(), map.size());
  EXPECT_EQ(codec.decoder().trie().entries(), map.size());
  // Every encoder the codec builds has the default settings.
  const EncoderConfig& config = codec.encoder().config;
  // build leaves these at their defaults: no length limit, emoji not preserved, no URL, email or
  // path protection, and control characters stripped.
  EXPECT_FALSE(config.max_length.has_value());
  EXPECT_FALSE(config.preserve_emoji);
  EXPECT_FALSE(config.protect_urls || config.protect_emails || config.protect_paths);
  EXPECT_TRUE(config.strip_control_chars);
  EXPECT_TRUE(codec.decoder().byte_decode());
  EXPECT_TRUE(codec.decoder().cleanup());
  EXPECT_FALSE(codec.decoder().preserve_emoji());
}

TEST(SarfCodec, RoundtripTable) {
  struct Case {
    const char* name;
    std::string input;
    std::string normalized;
    std::string decoded;
    bool consistent;
  };
  // is_consistent holds only when decode(encode(x)) equals normalize(x). Spacing changed by the
  // clean-up breaks it, as does a Private-Use-Area value already in the input, which decodes into
  // its key.
  const Case cases[] = {
      {"morphemes only", kAlKitab + kKtb, kAlKitab + kKtb, kAlKitab + kKtb, true},
      {"harakat dropped on both sides", "\u0643\u064E\u062A\u064E\u0628 \u0623\u0644",
       kKtb + " " + kAl, kKtb + " " + kAl, true},
      {"no keys", "abc def", "abc def", "abc def", true},
      // Every morpheme comes back, but the clean-up changed the spacing.
      {"space before full stop", kKtb + " .", kKtb + " .", kKtb + ".", false},
      {"spaces at the ends", "  " + kAl + "  ", "  " + kAl + "  ", kAl, false},
      {"double space inside", kAl + "  " + kKtb, kAl + "  " + kKtb, kAl + " " + kKtb, false},
      {"spaced digits", "1 2", "1 2", "12", false},
      // A key written with a haraka never matches, so the bare letter passes both ways...
      {"bare letter of a haraka key", "\u0645", "\u0645", "\u0645", true},
      // ...while its value, met in the text, decodes to the key with its haraka.
      {"value of a haraka key", kE003, kE003, kMaFatha, false},
      // Same byte length as its key (four bytes each), so only the bytes tell them apart.
      {"value of the same length as its key", kF0000, kF0000, kUn, false},
  };
  const SarfCodec codec = SarfCodec::build(fixture_map(), NormalizationLevel::kMedium);
  for (const Case& c : cases) {
    const RoundtripResult r = codec.roundtrip(c.input);
    EXPECT_EQ(r.normalized, c.normalized) << c.name;
    EXPECT_EQ(r.decoded, c.decoded) << c.name;
    EXPECT_EQ(r.is_consistent, c.consistent) << c.name;
    EXPECT_EQ(r.normalized, codec.normalize(c.input)) << c.name;
    EXPECT_EQ(r.decoded, codec.decode(codec.encode(c.input))) << c.name;
  }
}

TEST(SarfCodec, StatsCountCodePointsOfValues) {
  struct Case {
    const char* name;
    std::vector<std::string> values;
    size_t basic;
    size_t supplementary;
  };
  // Code points are counted over all values, one per occurrence. Basic covers U+E000 to U+F8FF and
  // supplementary U+F0000 to U+FFFFD, so U+D7FF, U+F900, U+FFFFE, U+FFFFF, U+EFFFF and U+100000
  // are not counted.
  const Case cases[] = {
      {"one basic, two supplementary", {kE000, u8(U"\U000F0000\U000F0001")}, 1, 2},
      {"basic bounds", {u8(U"\uE000\uF8FF"), u8(U"\uD7FF"), u8(U"\uF900")}, 2, 0},
      {"supplementary bounds",
       {u8(U"\U000F0000"), u8(U"\U000FFFFD"), u8(U"\U000FFFFE\U000FFFFF"),
        u8(U"\U000EFFFF\U00100000")},
       0, 2},
      {"mixed inside one value", {u8(U"a\uE001b\U000F0002\u0627\uE002")}, 2, 1},
      {"non-PUA and empty values", {"abc", "", "\u0627\u0644"}, 0, 0},
  };
  for (const Case& c : cases) {
    MorfMap map;
    // Keys are Private-Use-Area characters themselves, to show they are not counted.
    for (size_t i = 0; i < c.values.size(); ++i) {
      // Key i is i + 1 copies of U+E100, which keeps the keys distinct.
      map.insert_or_assign(u8(std::u32string(i + 1, U'\uE100')), c.values[i]);
    }
    const CodecStats stats = SarfCodec::build(map, NormalizationLevel::kMedium).stats();
    EXPECT_EQ(stats.total_morphemes, c.values.size()) << c.name;
    EXPECT_EQ(stats.basic_pua_codes, c.basic) << c.name;
    EXPECT_EQ(stats.supplementary_pua_codes, c.supplementary) << c.name;
  }
}

TEST(SarfCodec, LevelDecidesNormalization) {
  const std::string text = u8(U"\u0624\u0626\u0671\u0629\u0623");
  struct Case {
    NormalizationLevel level;
    std::string expected;
  };
  // Light only turns أ into ا. Medium also turns ؤ into و, ئ into ي and ٱ into ا, and aggressive
  // further turns ة into ه.
  const Case cases[] = {
      {NormalizationLevel::kLight, u8(U"\u0624\u0626\u0671\u0629\u0627")},
      {NormalizationLevel::kMedium, u8(U"\u0648\u064A\u0627\u0629\u0627")},
      {NormalizationLevel::kAggressive, u8(U"\u0648\u064A\u0627\u0647\u0627")},
  };
  for (const Case& c : cases) {
    // The key zz never occurs, so encode returns just the normalized text.
    const SarfCodec codec = SarfCodec::build({{"zz", kE000}}, c.level);
    EXPECT_EQ(codec.normalize(text), c.expected) << int(c.level);
    EXPECT_EQ(codec.encode(text), c.expected) << int(c.level);
  }
  // The one-shot encode always works at medium.
  EXPECT_EQ(encode_with_morf_map(text, {{"zz", kE000}}), u8(U"\u0648\u064A\u0627\u0629\u0627"));
}

TEST(SarfCodec, LevelDecidesWhichKeysMatch) {
  // The key is written without the hamza; only medium and above map the text onto it.
  const MorfMap map = {{"\u0645\u0648\u0645\u0646", kE000}};
  const std::string text = "\u0645\u0624\u0645\u0646";
  // Light keeps ؤ, so the text never reaches the key's spelling with و.
  EXPECT_EQ(SarfCodec::build(map, NormalizationLevel::kLight).encode(text), text);
  EXPECT_EQ(SarfCodec::build(map, NormalizationLevel::kMedium).encode(text), kE000);
  EXPECT_EQ(SarfCodec::build(map, NormalizationLevel::kAggressive).encode(text), kE000);
}

}  // namespace
}  // namespace quarnelith
