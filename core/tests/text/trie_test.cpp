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

MorfMap inverted(const MorfMap& map) {
  MorfMap out;
  for (const auto& [key, value] : map) out.insert_or_assign(value, key);
  return out;
}

TEST(Trie, MatchesBruteForceOnRandomMaps) {
  // Shapes that exercise the layout: small alphabets force shared prefixes and overlaps; long
  // keys over two letters give long single-child chains (tails) that branch late; the full
  // byte range gives nodes of up to 256 children; a common stem gives a tail in every key.
  struct Shape {
    const char* name;
    int alphabet;         // bytes 'a'.. or, with 256, every byte value
    size_t max_key;       // key length 0..max_key
    size_t stem;          // bytes every key starts with
    int keys;
  };
  const Shape shapes[] = {
      {"3 letters", 3, 5, 0, 60},    {"40 letters", 40, 5, 0, 60},
      {"long keys", 2, 40, 0, 80},   {"every byte", 256, 3, 0, 400},
      {"shared stem", 4, 6, 9, 50},
  };
  std::mt19937 rng(7);
  for (const Shape& shape : shapes) {
    auto random_string = [&](size_t max_len) {
      std::string s(rng() % (max_len + 1), '\0');
      for (auto& ch : s) {
        ch = static_cast<char>(shape.alphabet == 256 ? rng() % 256 : 'a' + rng() % shape.alphabet);
      }
      return s;
    };
    const std::string stem = random_string(0) + std::string(shape.stem, 'a');
    for (int round = 0; round < 60; ++round) {
      MorfMap map;
      const int keys = 1 + static_cast<int>(rng() % shape.keys);
      for (int i = 0; i < keys; ++i) {
        map.insert_or_assign(stem + random_string(shape.max_key), random_string(3));
      }
      const auto [forward, inverse] = build_morpheme_tries(map);
      const MorfMap backward = inverted(map);
      for (int t = 0; t < 10; ++t) {
        // Texts built from keys and values, cut anywhere, so that tails are met, missed and cut
        // off by the text's end.
        std::string text;
        for (int piece = 0; piece < 4; ++piece) {
          const auto& [key, value] = map.entry(rng() % map.size());
          text += random_string(3) + (rng() % 2 ? key : value);
        }
        text.resize(rng() % (text.size() + 1));
        ASSERT_EQ(forward.replace_longest_matches(text), brute_force_replace(map, text))
            << shape.name << " text: " << text;
        ASSERT_EQ(inverse.replace_longest_matches(text), brute_force_replace(backward, text))
            << shape.name << " text: " << text;
      }
    }
  }
}

TEST(Trie, InverseKeepsTheKeyGivenLast) {
  const MorfMap map = {{"a", "1"}, {"b", "1"}, {"c", "2"}, {"d", "1"}, {"e", "2"}};
  EXPECT_EQ(build_inverse_morpheme_trie(map).replace_longest_matches("12"), "de");
  const auto [forward, inverse] = build_morpheme_tries(map);
  EXPECT_EQ(inverse.replace_longest_matches("1 2"), "d e");
  EXPECT_EQ(forward.replace_longest_matches("abc"), "112");
  EXPECT_EQ(inverse.entries(), 5u);
}

TEST(Trie, ChildLookupFindsEveryChildAndNothingElse) {
  // Nodes with up to 16 children compare sixteen labels at once, reading past their last child
  // into the next node's; larger nodes look the byte up in a row that covers only their own
  // labels, next to the following node's row. Here "a" and "b" have 1 to 40 children each, b's
  // labels following a's, so every key must find its own child, and a byte just past a's
  // children (b's first label) or just before b's (a's last) must find none.
  for (int children = 1; children <= 40; ++children) {
    MorfMap map;
    for (int c = 0; c < children; ++c) {
      map.insert_or_assign(std::string{'a', char('!' + c)}, "A" + std::to_string(c));
      map.insert_or_assign(std::string{'b', char('!' + children + c)}, "B" + std::to_string(c));
    }
    const MorphemeTrie trie = build_morpheme_trie(map);
    for (const auto& [key, value] : map) {
      EXPECT_EQ(trie.replace_longest_matches(key), value) << children << " children";
    }
    const std::string strays[] = {{'a', char('!' + children)}, {'b', char('!' + children - 1)}};
    for (const std::string& stray : strays) {
      EXPECT_EQ(trie.replace_longest_matches(stray), stray) << children << " children";
    }
  }
}

TEST(Trie, KeysLongerThanOneTail) {
  // A node's tail holds at most 255 bytes; longer shared runs continue in further nodes.
  const std::string run(70'000, 'x');
  const MorphemeTrie trie =
      build_morpheme_trie({{run + "y", "1"}, {run, "2"}, {run.substr(0, 65'536) + "z", "3"}});
  EXPECT_EQ(trie.replace_longest_matches(run + "y"), "1");
  EXPECT_EQ(trie.replace_longest_matches(run + "x"), "2x");
  EXPECT_EQ(trie.replace_longest_matches(run.substr(0, 65'536) + "z"), "3");
  EXPECT_EQ(trie.replace_longest_matches(run.substr(1)), run.substr(1));
}

}  // namespace
}  // namespace quarnelith
