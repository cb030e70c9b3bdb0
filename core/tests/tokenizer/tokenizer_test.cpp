#include "tokenizer/tokenizer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bpe_reference.hpp"
#include "common/utf8.hpp"
#include "text/trie.hpp"

namespace quarnelith {
namespace {

using Ids = std::vector<uint32_t>;

ZuvrikTokenizer make(Vocab vocab, std::vector<MergeRule> merges = {},
                     MorphemeCharMap morphemes = {}) {
  auto t = ZuvrikTokenizer::build(std::move(vocab), std::move(merges), std::move(morphemes));
  EXPECT_TRUE(t);
  return std::move(*t);
}

Ids encode_ids(const ZuvrikTokenizer& t, std::string_view text, bool special = true) {
  return *encode(t, text, special);
}

std::string decode_ids(const ZuvrikTokenizer& t, const Ids& ids, bool skip = true) {
  return *decode(t, ids, skip);
}

const std::string kBeh = "\xD8\xA8";         // U+0628
const std::string kTatweel = "\xD9\x80";     // U+0640
const std::string kFatha = "\xD9\x8E";       // U+064E
const std::string kZwj = "\xE2\x80\x8D";     // U+200D
const std::string kE000 = "\xEE\x80\x80";    // U+E000

TEST(ZuvrikTokenizer, EmptyTokenizerMapsEverySymbolToUnk) {
  const ZuvrikTokenizer t = make({});
  EXPECT_EQ(encode_ids(t, "ab"), (Ids{2, 1, 1, 3}));
  EXPECT_EQ(encode_ids(t, "ab", false), (Ids{1, 1}));
  EXPECT_EQ(*tokenize(t, "ab"), std::vector<std::string>{});
  EXPECT_EQ(decode_ids(t, {2, 1, 1, 3}), "");
  EXPECT_EQ(t.morpheme_encoder->trie.entries(), 0u);
  EXPECT_EQ(t.decoder->trie().entries(), 0u);
  EXPECT_EQ((Ids{t.pad_id, t.unk_id, t.bos_id, t.eos_id}), (Ids{0, 1, 2, 3}));
}

TEST(ZuvrikTokenizer, NormalizationRemovesOnlyTatweelZeroWidthAndControls) {
  Vocab vocab;
  for (int b = 0; b < 128; ++b) vocab.insert_or_assign(std::string(1, static_cast<char>(b)), b + 10);
  const ZuvrikTokenizer t = make(vocab);
  // Emptied by normalization: no ids at all, or only the special ones.
  const std::string removed = kTatweel + kZwj + "\x01\x7f" + "\xC2\x80" + "\xE2\x80\xAE";
  EXPECT_EQ(encode_ids(t, removed, false), Ids{});
  EXPECT_EQ(encode_ids(t, removed), (Ids{2, 3}));
  EXPECT_EQ(encode_ids(t, "", false), Ids{});
  // Tab, LF and CR stay; so do diacritics (two bytes not in the vocabulary: two unk ids).
  EXPECT_EQ(encode_ids(t, "a\t\n\r" + kTatweel + "b", false), (Ids{107, 19, 20, 23, 108}));
  EXPECT_EQ(encode_ids(t, kFatha, false), (Ids{1, 1}));
}

TEST(ZuvrikTokenizer, EncodesWithTheRulesExamples) {
  struct Case {
    std::vector<MergeRule> rules;
    std::string text;
    std::vector<std::string> tokens;  // tokenize's result; every token below is in the vocabulary
  };
  // The merge loop's own cases are in bpe_test; these check what encode adds: ids of the final
  // symbols, results that are not concatenations, and spaces as ordinary bytes.
  const Case cases[] = {
      {{}, "ab", {"a", "b"}},
      {{{{"a", "b"}, "X", 5}, {{"b", "c"}, "Y", 3}, {{"a", "b"}, "Z", 1}}, "abc", {"a", "Y"}},
      {{{{"a", "b"}, "q", 0}}, "ab", {"q"}},
      {{{{"a", " "}, "a ", 0}}, "a b", {"a ", "b"}},
  };
  for (const Case& c : cases) {
    Vocab vocab;
    for (const char* token : {"a", "b", "c", " ", "aa", "ab", "a ", "X", "Y", "Z", "q"}) {
      vocab.insert_or_assign(token, static_cast<uint32_t>(vocab.size() + 10));
    }
    const ZuvrikTokenizer t = make(vocab, c.rules);
    EXPECT_EQ(*tokenize(t, c.text), c.tokens) << c.text;
    Ids ids;
    for (const std::string& token : c.tokens) ids.push_back(*vocab.get(token));
    EXPECT_EQ(encode_ids(t, c.text, false), ids) << c.text;
  }
}

TEST(ZuvrikTokenizer, UnknownSymbolsGetOneAndSpecialIdsAreNotReserved) {
  // The id 2 given to an ordinary token: encoding "a" yields it between bos and eos, and
  // skipping special tokens drops all three.
  const ZuvrikTokenizer t = make({{"a", 2}, {"x", 1}});
  EXPECT_EQ(encode_ids(t, "a"), (Ids{2, 2, 3}));
  EXPECT_EQ(decode_ids(t, {2, 2, 3}), "");
  EXPECT_EQ(decode_ids(t, {2, 2, 3}, false), "aa");  // 3 has no token: skipped
  // 1 is never dropped: decoded as the token that holds it.
  EXPECT_EQ(encode_ids(t, "b", false), (Ids{1}));
  EXPECT_EQ(decode_ids(t, {1}), "x");
  EXPECT_EQ(*tokenize(t, "b"), std::vector<std::string>{"x"});
  EXPECT_EQ(decode_ids(make({}), {1}), "");
  EXPECT_EQ(decode_ids(t, {}), "");
  EXPECT_EQ(decode_ids(t, {99, 0, 3, 2}, false), "a");
}

TEST(ZuvrikTokenizer, BytesOfOneCharacterJoinAcrossTokens) {
  // Tokens holding one byte each of U+0628 (possible only through the core's constructor).
  const ZuvrikTokenizer t = make({{std::string("\xD8"), 5}, {std::string("\xA8"), 6}});
  EXPECT_EQ(decode_ids(t, {5, 6}), kBeh);
  EXPECT_EQ(decode_ids(t, {5}), "\xEF\xBF\xBD");
  EXPECT_EQ(encode_ids(t, kBeh, false), (Ids{5, 6}));
  EXPECT_EQ(*tokenize(t, kBeh), (std::vector<std::string>{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}));
  // A vocabulary of text cannot hold a lone byte: each byte of a letter is unknown.
  EXPECT_EQ(encode_ids(make({{kBeh, 7}}), kBeh, false), (Ids{1, 1}));
}

TEST(ZuvrikTokenizer, DecodeRunsTheFullDecoder) {
  // U+0120 stands for a space in byte-level text; runs of spaces collapse and the ends are
  // trimmed.
  const ZuvrikTokenizer t = make({{"\xC4\xA0", 4}, {"a", 5}, {"  ", 6}});
  EXPECT_EQ(decode_ids(t, {5, 4, 5}), "a a");
  EXPECT_EQ(decode_ids(t, {6, 5, 6, 6, 5, 6}), "a a");
}

TEST(ZuvrikTokenizer, MorphemesBecomeTheirCharactersAndBack) {
  MorphemeCharMap morphemes{{"\xD8\xA7\xD9\x84", 0xE000}, {kBeh, 0xE001}};
  Vocab vocab{{kE000, 10}, {"\xEE\x80\x81", 11}, {" ", 12}};
  const std::vector<MergeRule> rules = {
      {{"\xEE", "\x80"}, "\xEE\x80", 0},
      {{"\xEE\x80", "\x80"}, kE000, 1},
      {{"\xEE\x80", "\x81"}, "\xEE\x80\x81", 2},
  };
  const ZuvrikTokenizer t = make(vocab, rules, morphemes);
  // The encoder maps each morpheme to its character as a string, the decoder back.
  EXPECT_EQ(replace_morphemes(t.morpheme_encoder->trie, "\xD8\xA7\xD9\x84" + kBeh),
            kE000 + "\xEE\x80\x81");
  EXPECT_EQ(encode_ids(t, "\xD8\xA7\xD9\x84 " + kBeh, false), (Ids{10, 12, 11}));
  EXPECT_EQ(decode_ids(t, {10, 12, 11}), "\xD8\xA7\xD9\x84 " + kBeh);
  EXPECT_EQ(*tokenize(t, "\xD8\xA7\xD9\x84"), std::vector<std::string>{kE000});
}

TEST(ZuvrikTokenizer, SharedIdsAndCharactersKeepTheOneGivenLast) {
  Vocab vocab;
  vocab.insert_or_assign("b", 7);
  vocab.insert_or_assign("a", 7);
  vocab.insert_or_assign("c", 8);
  MorphemeCharMap morphemes;
  morphemes.insert_or_assign("y", 0xE000);
  morphemes.insert_or_assign("x", 0xE000);
  const ZuvrikTokenizer t = make(vocab, {}, morphemes);
  EXPECT_EQ(t.id_to_token->size(), 2u);
  ASSERT_NE(t.id_to_token->get(7), nullptr);
  EXPECT_EQ(*t.id_to_token->get(7), "a");
  EXPECT_EQ(t.vocab->size(), 3u);
  EXPECT_EQ(t.analyzer->morpheme_map().size(), 2u);
  EXPECT_EQ(decode_text(*t.decoder, kE000), "x");
}

TEST(ZuvrikTokenizer, BuildKeepsEveryRuleAndOneResultPerPair) {
  const std::vector<MergeRule> rules = {{{"a", "b"}, "x", 5}, {{"a", "b"}, "y", 9}};
  const ZuvrikTokenizer t = make({}, rules);
  EXPECT_EQ(*t.merges, rules);
  EXPECT_EQ(t.merge_map->size(), 1u);
  EXPECT_EQ(t.merge_map->find("a", "b"), "y");
}

TEST(ZuvrikTokenizer, SpecFunctionsAgreeWithTheFastPath) {
  EXPECT_EQ(split_into_byte_symbols("a" + kBeh),
            (std::vector<std::string>{"a", "\xD8", "\xA8"}));
  EXPECT_EQ(split_into_byte_symbols(""), std::vector<std::string>{});
  const ZuvrikTokenizer t = make({{"a", 4}, {"ab", 5}});
  EXPECT_EQ(lookup_token_ids({"ab", "a", "zz", ""}, t), (Ids{5, 4, 1, 1}));
  EXPECT_EQ(stringify_char_morf_map({{"m", 0xE000}}), (MorfMap{{"m", kE000}}));
  EXPECT_EQ(invert_vocab({{"a", 1}, {"b", 1}, {"c", 2}}), (IdToToken{{1, "b"}, {2, "c"}}));
}

// Encoding equals the slow per-pass scan followed by the vocabulary lookup, on texts with
// morphemes, spaces and multi-byte characters, for rule lists with repeated pairs, ranks out of
// order, kNoMerge, empty results and results that are not concatenations.
TEST(ZuvrikTokenizer, EncodingMatchesTheReferenceOnRandomTexts) {
  std::mt19937 rng(1212);
  const std::vector<std::string> pieces = {"a", "b", " ", kBeh, kFatha, kTatweel, "\xD8\xA7\xD9\x84",
                                           "\x01", kZwj};
  MorphemeCharMap morphemes{{"\xD8\xA7\xD9\x84", 0xE000}, {"ab", 0xE001}};
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> symbols = {"a", "b", " ", "\xD8", "\xA8", "\xEE", "\x80"};
    std::vector<MergeRule> rules;
    const int count = std::uniform_int_distribution<int>(0, 30)(rng);
    for (int k = 0; k < count; ++k) {
      auto pick = [&] { return symbols[rng() % symbols.size()]; };
      MergeRule rule{{pick(), pick()}, "", static_cast<uint32_t>(rng() % 20)};
      rule.result = rng() % 5 == 0 ? pick() : rule.pair.first + rule.pair.second;
      if (rng() % 10 == 0) rule.rank = kNoMerge;
      rules.push_back(rule);
      symbols.push_back(rule.result);
    }
    Vocab vocab;
    for (const std::string& s : symbols) {
      if (rng() % 3 != 0) vocab.insert_or_assign(s, static_cast<uint32_t>(rng() % 50));
    }
    const ZuvrikTokenizer t = make(vocab, rules, morphemes);
    for (int n = 0; n < 10; ++n) {
      std::string text;
      const int len = std::uniform_int_distribution<int>(0, 12)(rng);
      for (int i = 0; i < len; ++i) text += pieces[rng() % pieces.size()];
      // The reference road: the same normalization and morpheme replacement, then the scan.
      const std::string prepared =
          replace_morphemes(t.morpheme_encoder->trie, normalize_chars(*t.normalizer, text));
      Ids expected;
      for (const std::string& s : bpe_reference(rules, prepared)) {
        const uint32_t* id = vocab.get(s);
        expected.push_back(id != nullptr ? *id : 1);
      }
      ASSERT_EQ(encode_ids(t, text, false), expected) << "round " << round << " text: " << text;
    }
  }
}

}  // namespace
}  // namespace quarnelith
