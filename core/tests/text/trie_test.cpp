#include "text/trie.hpp"

#include <gtest/gtest.h>

#include <random>

namespace quarnelith {
namespace {

// The obvious reference: at each byte position try every key, keep the longest.
std::string brute_force_replace(const MorfMap& map, std::string_view text) {
  if (map.empty()) return std::string(text);
  std::string out;
  size_t p = 0;
  while (p < text.size()) {
    const std::string* best_value = nullptr;
    size_t best_len = 0;
    for (const auto& [k, v] : map) {
      if (!k.empty() && k.size() > best_len && text.substr(p, k.size()) == k) {
        best_len = k.size();
        best_value = &v;
      }
    }
    if (best_value) {
      out += *best_value;
      p += best_len;
    } else {
      out += text[p++];
    }
  }
  return out;
}

TEST(Trie, ReplacementTable) {
  struct Case {
    MorfMap map;
    std::string text;
    std::string expected;
    size_t entries;
  };
  const Case cases[] = {
      {{}, "abc", "abc", 0},
      {{{"", "X"}}, "abc", "abc", 1},                          // empty key never matches
      {{{"ab", "1"}}, "", "", 1},
      {{{"ab", "1"}, {"abc", "2"}}, "abcd", "2d", 2},          // longest wins
      {{{"ab", "1"}, {"abcd", "2"}}, "abce", "1ce", 2},        // no backtracking
      {{{"ab", ""}}, "xabyab", "xy", 1},                       // empty value deletes
      {{{"ab", "1"}}, "abab", "11", 1},                        // adjacent occurrences
      {{{"abc", "1"}, {"cd", "2"}}, "abcd", "1d", 2},          // earlier start wins overlap
      {{{"a", "ab"}, {"b", "X"}}, "ab", "abX", 2},             // output is not rescanned
      {{{"zz", "1"}}, "hello", "hello", 1},
      {{{"\xD8\xA7\xD9\x84", "\xEE\x80\x80"}}, "\xD8\xA7\xD9\x84\xD9\x83", "\xEE\x80\x80\xD9\x83", 1},
  };
  for (const auto& c : cases) {
    const MorphemeTrie trie = build_morpheme_trie(c.map);
    EXPECT_EQ(trie.entries(), c.entries) << "text: " << c.text;
    EXPECT_EQ(trie.replace_longest_matches(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(Trie, RepeatedKeyKeepsLastValueAndCountsTwice) {
  MorphemeTrieBuilder builder;
  builder.insert("ab", "1");
  builder.insert("ab", "2");
  const MorphemeTrie trie = builder.build();
  EXPECT_EQ(trie.entries(), 2u);
  EXPECT_EQ(trie.replace_longest_matches("ab"), "2");
}

TEST(Trie, InvalidUtf8OutputIsRepairedPerMaximalSubpart) {
  // A key that splits a two-byte character leaves a lone continuation byte behind.
  const MorphemeTrie trie = build_morpheme_trie({{"\xD8", "x"}});
  EXPECT_EQ(replace_morphemes(trie, "\xD8\xA7"), "x\xEF\xBF\xBD");
  EXPECT_EQ(replace_morphemes(trie, "abc"), "abc");
}

TEST(Trie, MatchesBruteForceOnRandomMaps) {
  // Small alphabets force shared prefixes, dense nodes (many children) and overlaps.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const int alphabet = round % 2 ? 3 : 40;
    auto random_string = [&](size_t max_len) {
      std::string s(rng() % (max_len + 1), '\0');
      for (auto& ch : s) ch = static_cast<char>('a' + rng() % alphabet);
      return s;
    };
    MorfMap map;
    const int keys = 1 + rng() % 60;
    for (int i = 0; i < keys; ++i) map.insert_or_assign(random_string(5), random_string(3));
    const MorphemeTrie trie = build_morpheme_trie(map);
    for (int t = 0; t < 10; ++t) {
      const std::string text = random_string(40);
      ASSERT_EQ(trie.replace_longest_matches(text), brute_force_replace(map, text))
          << "text: " << text;
    }
  }
}

}  // namespace
}  // namespace quarnelith
