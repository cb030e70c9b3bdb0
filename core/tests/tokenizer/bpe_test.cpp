#include "tokenizer/bpe.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bpe_reference.hpp"

namespace quarnelith {
namespace {

std::vector<std::string> merged(const MergeTable& table, std::string_view text) {
  std::vector<uint32_t> ids;
  table.merge(text, ids);
  std::vector<std::string> symbols;
  for (uint32_t id : ids) symbols.emplace_back(table.symbol(id));
  return symbols;
}

using Symbols = std::vector<std::string>;

TEST(MergeTable, AppliesTheLowestRankLeftmostFirst) {
  struct Case {
    std::vector<MergeRule> rules;
    std::string text;
    Symbols expected;
  };
  const Case cases[] = {
      {{}, "abc", {"a", "b", "c"}},
      {{{{"a", "a"}, "aa", 0}}, "aaa", {"aa", "a"}},
      // The first rule of a pair fixes its rank; the last one its result.
      {{{{"a", "b"}, "X", 5}, {{"b", "c"}, "Y", 3}, {{"a", "b"}, "Z", 1}}, "abc", {"a", "Y"}},
      {{{{"a", "b"}, "X", 1}, {{"a", "b"}, "Z", 9}}, "ab", {"Z"}},
      {{{{"a", "b"}, "q", 0}}, "ab", {"q"}},
      {{{{"a", "b"}, "ab", 4294967295u}}, "ab", {"a", "b"}},
      {{{{"a", "b"}, "ab", 4294967294u}}, "ab", {"ab"}},
      {{{{"a", " "}, "a ", 0}}, "a b", {"a ", "b"}},
      // An empty result is a symbol like any other and can merge again.
      {{{{"a", "b"}, "", 0}, {{"", "c"}, "E", 1}}, "abc", {"E"}},
      {{{{"a", "b"}, "", 0}}, "abab", {"", ""}},
      // A result that is not the concatenation takes part in later pairs.
      {{{{"x", "y"}, "b", 0}, {{"a", "b"}, "!", 1}}, "axy", {"!"}},
      {{}, "", {}},
      {{{{"a", "b"}, "ab", 0}}, "", {}},
      {{{{"a", "b"}, "ab", 0}}, "a", {"a"}},
  };
  for (const Case& c : cases) {
    const MergeTable table = build_merge_map(c.rules);
    EXPECT_EQ(merged(table, c.text), c.expected) << "text: " << c.text;
    EXPECT_EQ(merged(table, c.text), bpe_reference(c.rules, c.text)) << "text: " << c.text;
  }
}

TEST(MergeTable, FindsTheLastResultOfAPair) {
  const std::vector<MergeRule> rules = {
      {{"a", "b"}, "x", 5}, {{"c", "d"}, "cd", 1}, {{"a", "b"}, "y", 9}};
  const MergeTable table = build_merge_map(rules);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.find("a", "b"), "y");
  EXPECT_EQ(table.find("c", "d"), "cd");
  EXPECT_EQ(table.find("b", "a"), std::nullopt);
  EXPECT_EQ(table.find("zz", "a"), std::nullopt);
  EXPECT_EQ(MergeTable().find("a", "b"), std::nullopt);
  EXPECT_TRUE(build_merge_map({}).empty());
}

// Random rule lists over a few symbols, with repeated pairs whose first and last rules differ,
// gaps and repeats in ranks, kNoMerge, empty results and results that are not concatenations;
// every other round only concatenations, so that texts split where no result joins two bytes.
// Random texts over the same few bytes so that rules fire, some longer than the short-text path.
TEST(MergeTable, MatchesThePerPassScanOnRandomRules) {
  std::mt19937 rng(20261212);
  const std::string alphabet = "ab\x80 ";
  std::vector<std::string> pool = {"a", "b", "\x80", " "};
  for (int round = 0; round < 3000; ++round) {
    const bool concatenations = round % 2 == 1;
    std::vector<MergeRule> rules;
    std::vector<std::string> symbols = pool;
    const int rule_count = std::uniform_int_distribution<int>(0, 24)(rng);
    for (int k = 0; k < rule_count; ++k) {
      auto pick = [&] { return symbols[rng() % symbols.size()]; };
      MergeRule rule;
      rule.pair = {pick(), pick()};
      switch (concatenations ? 3 : rng() % 6) {
        case 0: rule.result = ""; break;
        case 1: rule.result = pick(); break;
        case 2: rule.result = rule.pair.first + rule.pair.second + "!"; break;
        default: rule.result = rule.pair.first + rule.pair.second; break;
      }
      switch (rng() % 8) {
        case 0: rule.rank = kNoMerge; break;
        case 1: rule.rank = kNoMerge - 1; break;
        case 2: rule.rank = rules.empty() ? 0 : rules.back().rank; break;
        default: rule.rank = static_cast<uint32_t>(rng() % 40); break;
      }
      rules.push_back(rule);
      if (symbols.size() < 40) symbols.push_back(rule.result);
    }
    const MergeTable table = build_merge_map(rules);
    for (int t = 0; t < 8; ++t) {
      std::string text;
      const int len = std::uniform_int_distribution<int>(0, round % 100 == 0 ? 700 : 40)(rng);
      for (int i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
      ASSERT_EQ(merged(table, text), bpe_reference(rules, text))
          << "round " << round << " text: " << text;
    }
  }
}

TEST(MergeTable, LongTextsMatchThePerPassScan) {
  // Learned-style rules: every pair of the alphabet merges, then pairs of those results.
  std::vector<MergeRule> rules;
  const std::string alphabet = "abcd";
  uint32_t rank = 0;
  for (char x : alphabet) {
    for (char y : alphabet) rules.push_back({{{x}, {y}}, std::string{x, y}, rank++});
  }
  for (char x : alphabet) {
    for (char y : alphabet) {
      rules.push_back({{std::string{x, y}, std::string{y, x}}, std::string{x, y, y, x}, rank++});
    }
  }
  const MergeTable table = build_merge_map(rules);
  std::mt19937 rng(7);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += alphabet[rng() % alphabet.size()];
  EXPECT_EQ(merged(table, text), bpe_reference(rules, text));
}

}  // namespace
}  // namespace quarnelith
