/*
 * Tests the configurable Normalizer. normalize_chars is checked against a rule-by-rule reference
 * for every combination of its nine flags and two modes, and hand-picked edge cases cover each
 * rule's boundaries. The tests also check the built-in mapping tables, how ill-formed bytes pass
 * through, and the NFC/NFKC step through apply_unicode_form. The two whitespace collapse functions
 * are tested as well. When a cases file is configured at build time, NFC and NFKC output is
 * compared with it record by record.
 */
#include "text/normalizer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <utf8proc.h>

#include "common/utf8.hpp"
#include "text_test_support.hpp"

namespace quarnelith {
namespace {

using test_support::u8;

// The tokenizer's fixed settings: tatweel, zero-width and control characters removed.
NormalizerConfig tokenizer_config() {
  // Fields not set here keep their NormalizerConfig defaults.
  NormalizerConfig c;
  c.remove_tatweel = true;
  c.zero_width = ZeroWidthMode::kRemove;
  c.control_chars = ControlCharMode::kRemove;
  return c;
}

// Every boolean off, every mode a no-op.
NormalizerConfig identity_config() {
  // Only zero_width is set explicitly; every other field relies on its default.
  NormalizerConfig c;
  c.zero_width = ZeroWidthMode::kKeep;
  return c;
}

NormalizerConfig all_rules_config() {
  // Aggregate initialization sets the struct's first nine members, in declaration order, to true.
  // Control characters become spaces rather than vanishing, so tests can see where they were.
  NormalizerConfig c{true, true, true, true, true, true, true, true, true};
  c.control_chars = ControlCharMode::kSpace;
  return c;
}

// Rules a to l transcribed one by one, on code points: the slow reference for normalize_chars.
std::u32string reference_chars(const NormalizerConfig& cfg, std::u32string_view in) {
  // Rules a and b run before everything else, so a removed or replaced character never reaches the
  // mappings. Among e to l the else-if chain applies at most one mapping per code point, and l
  // copies anything left.
  std::u32string out;
  for (char32_t c : in) {
    // a
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF) {
      if (cfg.zero_width == ZeroWidthMode::kKeep ||
          (cfg.zero_width == ZeroWidthMode::kKeepZwj && c == 0x200D)) {
        out.push_back(c);
      }
      continue;
    }
    // b
    if ((c <= 0x1F && c != 0x09 && c != 0x0A && c != 0x0D) || (c >= 0x7F && c <= 0x9F) ||
        (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      if (cfg.control_chars == ControlCharMode::kKeep) out.push_back(c);
      if (cfg.control_chars == ControlCharMode::kSpace) out.push_back(U' ');
      continue;
    }
    if (cfg.remove_tatweel && c == 0x0640) continue;                                      // c
    // The diacritic range runs to U+0656 plus the superscript alef, which is wider than the range
    // normalize_by_level deletes.
    if (cfg.strip_diacritics && ((c >= 0x064B && c <= 0x0656) || c == 0x0670)) continue;  // d
    if (cfg.normalize_alef && (c == 0x0623 || c == 0x0625 || c == 0x0622 || c == 0x0671)) {
      out.push_back(0x0627);  // e
    } else if (cfg.normalize_taa_marbouta && c == 0x0629) {
      out.push_back(0x0647);  // f
    } else if (cfg.normalize_alef_maqsura && c == 0x0649) {
      out.push_back(0x064A);  // g
    } else if (cfg.normalize_digits && c >= 0x0660 && c <= 0x0669) {
      // For example, U+0663 becomes '0' + 3, which is '3'.
      out.push_back(U'0' + (c - 0x0660));  // h
    } else if (cfg.normalize_quotes && (c == 0x2019 || c == 0x2018 || c == 0x201B ||
                                        c == 0x02BC || c == 0x02BB || c == 0xFF07)) {
      out.push_back(U'\'');  // i
    } else if (cfg.normalize_dashes && ((c >= 0x2010 && c <= 0x2015) || c == 0x2212 ||
                                        c == 0xFE58 || c == 0xFE63 || c == 0xFF0D)) {
      out.push_back(U'-');  // j
    } else if (cfg.normalize_decimal_separator && c == 0x066B) {
      out.push_back(U'.');  // k
    } else {
      out.push_back(c);  // l
    }
  }
  return out;
}

// kChars cases call normalize_chars alone. Every case involving unicode_form or whitespace
// collapse uses kWithConfig, which calls normalize_with_config.
enum class Op { kWithConfig, kChars };

TEST(Normalizer, EdgeCases) {
  // Each config starts from identity and changes one setting, so a failing case points at a single
  // rule.
  NormalizerConfig zwj = identity_config();
  zwj.zero_width = ZeroWidthMode::kKeepZwj;
  NormalizerConfig zw_remove = identity_config();
  zw_remove.zero_width = ZeroWidthMode::kRemove;
  NormalizerConfig ctl_space = identity_config();
  ctl_space.control_chars = ControlCharMode::kSpace;
  NormalizerConfig diacritics = identity_config();
  diacritics.strip_diacritics = true;
  NormalizerConfig alef = identity_config();
  alef.normalize_alef = true;
  NormalizerConfig nfc_alef = alef;
  nfc_alef.unicode_form = UnicodeForm::kNfc;
  NormalizerConfig nfkc_all = all_rules_config();
  nfkc_all.unicode_form = UnicodeForm::kNfkc;
  NormalizerConfig nfkc_only = identity_config();
  nfkc_only.unicode_form = UnicodeForm::kNfkc;
  NormalizerConfig collapse = identity_config();
  collapse.whitespace = WhitespaceMode::kCollapse;

  struct Case {
    const char* what;
    NormalizerConfig config;
    Op op;
    std::u32string input, expected;
  };
  const Case cases[] = {
      {"empty, every rule", all_rules_config(), Op::kWithConfig, U"", U""},
      {"empty, nfkc and collapse", nfkc_all, Op::kWithConfig, U"", U""},
      {"identity settings change nothing", identity_config(), Op::kWithConfig,
       U" \u0623\u064E\u0640\u200D\u0007\u0660\u2019\u2014\u066B\uFEFB\r\n  ",
       U" \u0623\u064E\u0640\u200D\u0007\u0660\u2019\u2014\u066B\uFEFB\r\n  "},
      {"keep_zwj keeps only U+200D", zwj, Op::kChars, U"a\u200Db\u200Cc", U"a\u200Dbc"},
      {"remove takes the whole set, U+2065 is not in it", zw_remove, Op::kChars,
       U"\u200B\u200C\u200D\u200E\u200F\u2060\u2064\uFEFFx\u2065", U"x\u2065"},
      {"TAB LF CR are not control characters; each control is one space", ctl_space, Op::kChars,
       U"\t\n\r\u0007\u202E\u0001\u001F\u007F\u0080\u009F\u202A\u2066\u2069",
       U"\t\n\r          "},
      {"diacritics through U+0656, U+0657 stays", diacritics, Op::kChars,
       U"\u064B\u0650\u0651\u0652\u0653\u0654\u0655\u0656\u0670\u0657", U"\u0657"},
      {"alef wasla mapped, U+0672 U+0673 stay", alef, Op::kChars,
       U"\u0623\u0625\u0622\u0671\u0672\u0673", U"\u0627\u0627\u0627\u0627\u0672\u0673"},
      {"extended digits, double quotes, thousands separator stay", all_rules_config(), Op::kChars,
       U"\u0660\u0669\u06F0\u06F9\u201C\u201D\u2019\u066B\u066C\u2212\uFE63",
       U"09\u06F0\u06F9\u201C\u201D'.\u066C--"},
      {"every other mapping", all_rules_config(), Op::kChars,
       U"\u0629\u0649\u0640\u2018\u201B\u02BC\u02BB\uFF07\u2010\u2015\uFE58\uFF0D",
       U"\u0647\u064A'''''----"},
      {"nfc composes alef + hamza, then alef_map maps it", nfc_alef, Op::kWithConfig,
       U"\u0627\u0654", U"\u0627"},
      {"without nfc the hamza is stripped instead", diacritics, Op::kWithConfig, U"\u0627\u0654",
       U"\u0627"},
      {"without nfc or stripping the pair stays", alef, Op::kWithConfig, U"\u0627\u0654",
       U"\u0627\u0654"},
      {"nfkc turns fullwidth marks and the lam-alef ligature first", nfkc_only, Op::kWithConfig,
       U"\uFF07\uFF0D\uFEFB", U"'-\u0644\u0627"},
      {"noncharacters, unassigned and private use survive every step", nfkc_all,
       Op::kWithConfig, U"\uFFFE\uFFFF\U0010FFFF\U000E0080\uE000\U000F0000\U0003FFFD",
       U"\uFFFE\uFFFF\U0010FFFF\U000E0080\uE000\U000F0000\U0003FFFD"},
      {"tokenizer settings: only tatweel, zero-width and controls go", tokenizer_config(),
       Op::kChars,
       U"\u0640\u200D\u200B\uFEFF\u0001\u202B\u0623\u064E\u0629\u0661\u0670 \t",
       U"\u0623\u064E\u0629\u0661\u0670 \t"},
      {"collapse is the last step", collapse, Op::kWithConfig, U"  a \t\n b  ", U"a b"},
  };
  // A fresh Normalizer is built for every case, so no state carries over between cases.
  for (const auto& c : cases) {
    const Normalizer n(c.config);
    const std::string in = u8(c.input);
    const std::string got =
        c.op == Op::kChars ? normalize_chars(n, in) : normalize_with_config(n, in);
    EXPECT_EQ(got, u8(c.expected)) << c.what;
  }
}

// Even with every rule off, the tables hold their full contents, so they do not depend on the
// flags.
TEST(Normalizer, MapsHoldTheirTablesWhateverTheSettings) {
  const Normalizer n(identity_config());
  const CharMap alef{{0x0623, 0x0627}, {0x0625, 0x0627}, {0x0622, 0x0627}, {0x0671, 0x0627}};
  CharMap digits;
  // For example, d = 7 maps U+0667 to 0x37, '7'.
  for (char32_t d = 0; d < 10; ++d) digits[0x0660 + d] = 0x30 + d;
  CharMap quotes, dashes;
  for (char32_t k : {0x2019, 0x2018, 0x201B, 0x02BC, 0x02BB, 0xFF07}) quotes[k] = 0x27;
  for (char32_t k : {0x2010, 0x2011, 0x2012, 0x2013, 0x2014, 0x2015, 0x2212, 0xFE58, 0xFE63,
                     0xFF0D}) {
    dashes[k] = 0x2D;
  }
  EXPECT_EQ(n.alef_map(), alef);
  EXPECT_EQ(n.digit_map(), digits);
  EXPECT_EQ(n.quote_map(), quotes);
  EXPECT_EQ(n.dash_map(), dashes);
}

// This covers 2^9 flag patterns × 3 zero-width modes × 3 control modes, which is 4608 configs,
// each with four random texts of 0–40 characters. Seed 7 makes a failure reproducible. The casts
// assume each mode enum has exactly three values numbered 0 to 2.
TEST(Normalizer, CharsMatchTheRulesInOrderForEverySetting) {
  // The characters some rule looks at, their neighbours, and a few no rule touches.
  std::u32string pool = U"aZ0 \t\n\r\u00A0\u00E9\u0600\U0001F600\uE000\U000F0000\uFEFB\uFFFD";
  for (char32_t c = 0x00; c <= 0x20; ++c) pool.push_back(c);
  for (char32_t c = 0x7E; c <= 0xA0; ++c) pool.push_back(c);
  for (char32_t c = 0x0620; c <= 0x0673; ++c) pool.push_back(c);
  for (char32_t c = 0x2008; c <= 0x2070; ++c) pool.push_back(c);
  for (char32_t c : {0x02BA, 0x02BB, 0x02BC, 0x02BD, 0x06F0, 0x2211, 0x2212, 0x2213, 0xFE57,
                     0xFE58, 0xFE63, 0xFEFE, 0xFEFF, 0xFF07, 0xFF0D}) {
    pool.push_back(c);
  }
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  // ASSERT_EQ stops the test at the first mismatch, and the message prints the settings needed to
  // reproduce it.
  for (unsigned bits = 0; bits < (1u << 9); ++bits) {
    for (int zw = 0; zw < 3; ++zw) {
      for (int ctl = 0; ctl < 3; ++ctl) {
        NormalizerConfig cfg;
        bool* flags[] = {&cfg.normalize_alef,   &cfg.normalize_taa_marbouta,
                         &cfg.normalize_alef_maqsura, &cfg.strip_diacritics,
                         &cfg.remove_tatweel,   &cfg.normalize_digits,
                         &cfg.normalize_quotes, &cfg.normalize_dashes,
                         &cfg.normalize_decimal_separator};
        // Bit i sets flag i. For example, bits = 5 (binary 101) turns on normalize_alef and
        // normalize_alef_maqsura only.
        for (int i = 0; i < 9; ++i) *flags[i] = (bits >> i) & 1;
        cfg.zero_width = static_cast<ZeroWidthMode>(zw);
        cfg.control_chars = static_cast<ControlCharMode>(ctl);
        const Normalizer n(cfg);
        for (int round = 0; round < 4; ++round) {
          std::u32string text;
          for (int i = length(rng); i > 0; --i) text.push_back(pool[pick(rng)]);
          ASSERT_EQ(normalize_chars(n, u8(text)), u8(reference_chars(cfg, text)))
              << "settings " << bits << "/" << zw << "/" << ctl << ", input: " << u8(text);
        }
      }
    }
  }
}

TEST(Normalizer, IllFormedBytesPassThroughTheRules) {
  const Normalizer n(all_rules_config());
  // A truncated tatweel, a lone continuation byte, a surrogate, a truncated U+200B, 0xFF; the
  // control character after them is still seen.
  const std::string bad = "\xD9 \x80 \xED\xA0\x80 \xE2\x80 \xFF\x01";
  // Under all_rules_config, control characters become spaces. So the 0x01 after the invalid bytes
  // turns into a space, which proves decoding resynchronised after them.
  EXPECT_EQ(normalize_chars(n, bad), "\xD9 \x80 \xED\xA0\x80 \xE2\x80 \xFF ");
}

TEST(Normalizer, UnicodeFormOfIllFormedTextIsTheFormOfItsLossyText) {
  NormalizerConfig cfg = identity_config();
  cfg.unicode_form = UnicodeForm::kNfc;
  const Normalizer n(cfg);
  // Under NFC the invalid 0xFF becomes U+FFFD (EF BF BD), and e plus U+0301 composes to U+00E9 (C3
  // A9). With kNone the input is returned byte for byte.
  EXPECT_EQ(apply_unicode_form(n, "e\xCC\x81\xFF"), "\xC3\xA9\xEF\xBF\xBD");
  cfg.unicode_form = UnicodeForm::kNone;
  EXPECT_EQ(apply_unicode_form(Normalizer(cfg), "e\xCC\x81\xFF"), "e\xCC\x81\xFF");
}

// The Unicode White_Space set.
const std::u32string kWhiteSpace =
    U"\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
    U"\u2009\u200A\u2028\u2029\u202F\u205F\u3000";

// Any run of White_Space characters, including CR LF pairs, becomes one space, and runs at either
// end are removed. U+200B and U+180E are not White_Space, so they stay.
TEST(Whitespace, Collapse) {
  struct Case {
    std::u32string input, expected;
  };
  // Every White_Space character, at both ends and inside.
  const std::u32string ws = kWhiteSpace;
  const Case cases[] = {
      {U"", U""},
      {ws, U""},
      {U"  a \t\n b  ", U"a b"},
      {ws + U"a" + ws + U"b" + ws, U"a b"},
      {U"a\r\n\r\nb", U"a b"},
      {U"a\u200Bb\u180E", U"a\u200Bb\u180E"},  // not White_Space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collapse_whitespace(u8(c.input)), u8(c.expected)) << u8(c.input);
  }
}

// LF is kept, and each is counted separately. CR LF becomes one LF, while a lone CR acts as
// ordinary whitespace. Other whitespace runs become one space, even when they sit next to an LF.
// Leading and trailing runs, newlines included, are trimmed.
TEST(Whitespace, CollapseKeepNewlines) {
  struct Case {
    std::u32string input, expected;
  };
  std::u32string ws_no_lf = kWhiteSpace;
  // Removing LF lets the set be placed around explicit newlines without adding extra ones.
  std::erase(ws_no_lf, U'\n');
  const Case cases[] = {
      {U"", U""},
      {U"a \r\n  b", U"a \n b"},
      {U"a\r\rb", U"a b"},
      {U"\n\na\n\n", U"a"},
      {U"a\n\n\nb", U"a\n\n\nb"},
      {U"a \n b", U"a \n b"},
      {U"a\r\r\nb", U"a \nb"},  // the first CR is lone; the pair after it is one LF
      {U"a\r\n\r\nb", U"a\n\nb"},
      {U"a\rb\r", U"a b"},
      {ws_no_lf + U"\n" + ws_no_lf + U"a" + ws_no_lf + U"b\n" + ws_no_lf + U"\r\n", U"a b"},
      {U"a" + ws_no_lf + U"\n" + ws_no_lf + U"b", U"a \n b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collapse_whitespace_keep_newlines(u8(c.input)), u8(c.expected)) << u8(c.input);
  }
}

// The cases file written by tools/write_unicode_cases.py: NFC and NFKC by Python's unicodedata.
struct UnicodeCase {
  std::string kind, input, nfc, nfkc;
};

// The loop relies on decode_utf8 advancing p past each code point. It returns false at the first
// code point that utf8proc classes as unassigned (Cn). The function is only called when the cases
// file is configured, which is why it is marked maybe_unused.
[[maybe_unused]] bool all_assigned_here(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const char32_t c = decode_utf8(p, end);
    if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_CN) return false;
  }
  return true;
}

TEST(UnicodeForm, MatchesPythonUnicodedata) {
#ifndef QUARNELITH_UNICODE_CASES
  GTEST_SKIP() << "no cases file configured (make cpp-test writes one)";
#else
  // The first line is a header, printed in the summary. Each record ends with 0xFE and holds four
  // fields separated by 0xFF: kind, input, nfc and nfkc. Neither byte can occur in well-formed
  // UTF-8, so they cannot collide with the text.
  std::ifstream in(QUARNELITH_UNICODE_CASES, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << QUARNELITH_UNICODE_CASES;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t header_end = data.find('\n');
  ASSERT_NE(header_end, std::string::npos);
  const std::string python_version = data.substr(0, header_end);

  NormalizerConfig cfg = identity_config();
  cfg.unicode_form = UnicodeForm::kNfc;
  const Normalizer nfc(cfg);
  cfg.unicode_form = UnicodeForm::kNfkc;
  const Normalizer nfkc(cfg);

  size_t compared[2] = {0, 0}, skipped = 0, failures = 0;
  size_t pos = header_end + 1;
  while (pos < data.size()) {
    const size_t record_end = data.find('\xFE', pos);
    ASSERT_NE(record_end, std::string::npos);
    std::string fields[4];
    size_t field = 0, start = pos;
    // The i == record_end check closes the last field, which has no 0xFF after it.
    for (size_t i = pos; i <= record_end && field < 4; ++i) {
      if (i == record_end || data[i] == '\xFF') {
        fields[field++] = data.substr(start, i - start);
        start = i + 1;
      }
    }
    ASSERT_EQ(field, 4u) << "record at byte " << pos;
    pos = record_end + 1;
    const UnicodeCase c{fields[0], fields[1], fields[2], fields[3]};
    // Records with code points unassigned in utf8proc are counted as skipped, not compared.
    if (!all_assigned_here(c.input)) {
      ++skipped;
      continue;
    }
    // Slot 0 counts records of kind "corpus", and slot 1 counts every other kind.
    ++compared[c.kind == "corpus" ? 0 : 1];
    const std::string got_nfc = apply_unicode_form(nfc, c.input);
    const std::string got_nfkc = apply_unicode_form(nfkc, c.input);
    // Every mismatch is counted, but only the first ten are reported, to keep the log short.
    if ((got_nfc != c.nfc || got_nfkc != c.nfkc) && ++failures <= 10) {
      ADD_FAILURE() << c.kind << " input: " << c.input << "\n nfc  " << got_nfc << " vs "
                    << c.nfc << "\n nfkc " << got_nfkc << " vs " << c.nfkc;
    }
  }
  EXPECT_EQ(failures, 0u);
  // The test fails if no non-corpus record was compared, even when every comparison passed.
  EXPECT_GT(compared[1], 0u);
  std::printf("NFC/NFKC: Python %s vs utf8proc %s (Unicode %s): %zu corpus lines, %zu random "
              "strings compared, %zu left out for code points unassigned in utf8proc\n",
              python_version.c_str(), utf8proc_version(), utf8proc_unicode_version(),
              compared[0], compared[1], skipped);
#endif
}

}  // namespace
}  // namespace quarnelith
