#include "text/emoji.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/utf8.hpp"
#include "text/decoder.hpp"
#include "text/trie.hpp"
#include "text_test_support.hpp"

namespace quarnelith {
namespace {

using test_support::u8;

TEST(Emoji, IsEmojiClusterTable) {
  struct Case {
    std::string cluster;
    bool expected;
  };
  const Case cases[] = {
      {"", false},
      {u8(U"\u0628"), false},
      {u8(U"\U0001F1F8"), false},            // one regional indicator
      {u8(U"\U0001F650"), false},            // between two emoji blocks
      {u8(U"\u00A9\uFE0F"), false},          // starts outside the blocks
      {u8(U"1\uFE0F"), false},
      {u8(U"\u2600\u0301"), false},          // emoji block, then a combining mark
      {u8(U"\u25FF"), false},
      {u8(U"\u27C0"), false},
      {u8(U"\U0001F2FF"), false},
      {u8(U"\U0001F700"), false},
      {u8(U"\U0001F8FF"), false},
      {u8(U"\U0001FB00"), false},
      {u8(U"\U0001F1F8\U0001F1E6\U0001F1EA"), false},  // three indicators are not a pair
      {"\xFF" + u8(U"\u200D"), false},       // ill-formed bytes are never emoji
      {u8(U"\u2764"), true},
      {u8(U"\u2764\uFE0F"), true},
      {u8(U"\u2600\uFE0E"), true},
      {u8(U"\u2600"), true},
      {u8(U"\u27BF"), true},
      {u8(U"\U0001F300"), true},
      {u8(U"\U0001F600"), true},
      {u8(U"\U0001F64F"), true},
      {u8(U"\U0001F680"), true},
      {u8(U"\U0001F6FF"), true},
      {u8(U"\U0001F900"), true},
      {u8(U"\U0001FAFF"), true},
      {u8(U"\U0001F3FB"), true},             // a skin tone alone lies in a block
      {u8(U"\U0001F1F8\U0001F1E6"), true},
      {u8(U"\U0001F44D\U0001F3FD"), true},
      {u8(U"a\U0001F3FD"), true},            // any skin tone among two or more
      {u8(U"\u200D"), true},
      {u8(U"\u0628\u200D"), true},
      {u8(U"\U0001F468\u200D\U0001F469"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_emoji_cluster(c.cluster), c.expected) << "input: " << c.cluster;
  }
}

MorphemeTrie trie_of(std::initializer_list<std::pair<std::string, std::string>> entries) {
  MorphemeTrieBuilder builder;
  for (const auto& [k, v] : entries) builder.insert(k, v);
  return builder.build();
}

TEST(Emoji, ReplacesOnlyOutsideEmojiClusters) {
  const std::string al = u8(U"\u0627\u0644"), kitab = u8(U"\u0643\u062A\u0627\u0628");
  const std::string e000 = u8(U"\uE000"), e001 = u8(U"\uE001");
  const std::string grin = u8(U"\U0001F600"), zwj = u8(U"\u200D");
  const MorphemeTrie trie = trie_of({{e000, al},
                                     {e001, kitab},
                                     {e000 + grin, "never"},  // holds an emoji cluster
                                     {u8(U"\u0628"), e000},
                                     {"a" + zwj, "never"}});
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {e000 + grin + e001, al + grin + kitab},
      {e000 + grin, al + grin},                        // the key across the emoji is not taken
      {u8(U"\u0628\u0628\u200D"), e000 + u8(U"\u0628\u200D")},  // letter + ZWJ is an emoji
      {"a" + zwj + e000, "a" + zwj + al},
      {grin + grin, grin + grin},
      {"\xFF" + e000, u8(U"\uFFFD") + al},             // ill-formed bytes as replacement does
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_morphemes_outside_emoji(trie, c.text), c.expected) << "input: " << c.text;
  }
}

TEST(Emoji, TextWithoutEmojiMatchesPlainReplacement) {
  const MorphemeTrie trie = trie_of({{u8(U"\u0627\u0644"), u8(U"\uE000")},
                                     {u8(U"\u0627\u0644\u0643\u062A\u0627\u0628"), u8(U"\uE001")},
                                     {u8(U"\u064E"), u8(U"\uE002")}});
  const std::string texts[] = {
      u8(U"\u0627\u0644\u0643\u062A\u0627\u0628 \u0627\u0644\u0628\u064E\u064Ab"),
      u8(U"\u0627\u064E\u0644 \u00A9\uFE0F"),  // a key spanning clusters, a non-emoji FE0F
      "plain ascii",
  };
  for (const auto& text : texts) {
    EXPECT_EQ(replace_morphemes_outside_emoji(trie, text), replace_morphemes(trie, text))
        << "input: " << text;
  }
}

TEST(Emoji, EmptyTrieCopiesTheText) {
  const std::string text = u8(U"\uE000\U0001F600\u0628\u200D");
  EXPECT_EQ(replace_morphemes_outside_emoji(MorphemeTrie(), text), text);
}

TEST(Emoji, DecoderFlagSelectsEmojiPreservingReplacement) {
  const auto build = [](bool preserve) {
    MorphemeTrieBuilder builder;
    builder.insert(u8(U"\uE000"), u8(U"\u0627\u0644"));
    return Decoder(builder.build(), DecoderFlags{.preserve_emoji = preserve});
  };
  // U+0120 is the byte-level form of a space: the byte stage still runs first.
  const std::string text = u8(U"\uE000\u0120\uE000\u200D");
  EXPECT_EQ(decode_text(build(true), text), u8(U"\u0627\u0644 \uE000\u200D"));
  EXPECT_EQ(decode_text(build(false), text), u8(U"\u0627\u0644 \u0627\u0644\u200D"));
  EXPECT_EQ(decode_preserving_emoji(build(false), u8(U"\uE000\u200D")), u8(U"\uE000\u200D"));
}

}  // namespace
}  // namespace quarnelith
