/*
 * Checks the JSON reading and writing of the three tokenizer files: the vocabulary as a map from
 * token to a u32 id, the merge rules as a list whose items are either a three-element array or an
 * object with pair, result and rank (every string given as a list of byte values), and the
 * morphemes as a map from a string to exactly one character. Parsers are held to exact error texts
 * with line and column, read values to expected tables, and writers to a fixed pretty layout.
 * Writing and then parsing must give back equal data.
 */
#include "tokenizer/directory_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnelith {
namespace {

// "OK" or the error's full text, so that tables can hold both outcomes.
template <typename R>
std::string outcome(const R& r) {
  // The result converts to true on success; on failure its error text is compared whole, so any
  // change in wording, line or column fails the table.
  return r ? std::string("OK") : r.error().text();
}

// Each case holds one input and either "OK" or the exact message. The column is where reading
// stopped: in {"a":4294967296} the last digit sits at column 15, and in {"a":-1} the "1" sits at
// column 7.
TEST(DirectoryJson, ReportEachShapeErrorWithItsExpectation) {
  struct FileCase {
    // Chooses the parser in the switch below; any value other than 0 or 1 goes to the morpheme
    // parser.
    int file;  // 0 vocab, 1 merges, 2 morphemes
    std::string input;
    std::string expected;
  };
  // 4294967295 is the largest id or rank accepted and one more fails. An array rule needs exactly
  // three elements. The object form skips unknown members, even nested ones, and matches keys
  // after unescaping. A morpheme value must be one character, and a surrogate pair counts as one.
  const FileCase cases[] = {
      {0, R"({"a":4294967295})", "OK"},
      {0, R"({"a":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {0, R"({"a":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {0, R"({"a":"x"})", R"(invalid type: string "x", expected u32 at line 1 column 8)"},
      {0, R"({"a":[1]})", "invalid type: sequence, expected u32 at line 1 column 5"},
      {0, R"({"a":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 8"},
      {0, "[1]", "invalid type: sequence, expected a map at line 1 column 0"},
      {0, "{} x", "trailing characters at line 1 column 4"},
      {1, "[[[[97],[98]],[97,98],0]]", "OK"},
      {1, "[]", "OK"},
      {1, "[[[[97],[98]],[97,98]]]",
       "invalid length 2, expected struct MergeRule with 3 elements at line 1 column 22"},
      {1, "[[[[97],[98]],[97,98],0,1]]", "trailing characters at line 1 column 25"},
      {1, R"([{"pair":[[97],[98]],"result":[97,98],"rank":0,"x":{"y":[1,2,{}]}}])", "OK"},
      {1, R"([{"p\u0061ir":[[],[]],"result":[],"rank":4294967295}])", "OK"},
      {1, R"([{"pair":[[97]],"result":[97,98],"rank":0}])",
       "invalid length 1, expected a tuple of size 2 at line 1 column 15"},
      {1, R"([{"pair":[],"result":[],"rank":0}])",
       "invalid length 0, expected a tuple of size 2 at line 1 column 11"},
      {1, R"([{"pair":[[97],[98],[99]],"result":[97,98],"rank":0}])",
       "trailing characters at line 1 column 21"},
      {1, R"([{"pair":[[97],[98]],"result":[256],"rank":0}])",
       "invalid value: integer `256`, expected u8 at line 1 column 34"},
      {1, R"([{"pair":[[-1],[98]],"result":[1],"rank":0}])",
       "invalid value: integer `-1`, expected u8 at line 1 column 13"},
      {1, R"([{"pair":[[97],[98]],"result":[1],"rank":-1}])",
       "invalid value: integer `-1`, expected u32 at line 1 column 43"},
      {1, R"([{"pair":[[97],[98]],"result":[1],"rank":4294967296}])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 51"},
      {1, R"([{"pair":[[97],[98]],"result":[1]}])", "missing field `rank` at line 1 column 34"},
      {1, R"([{}])", "missing field `pair` at line 1 column 3"},
      {1, R"([{"pair":[[97],[98]],"pair":[1]}])", "duplicate field `pair` at line 1 column 27"},
      {1, R"([{"pair":"ab","result":[1],"rank":1}])",
       R"(invalid type: string "ab", expected a tuple of size 2 at line 1 column 13)"},
      {1, R"([{"pair":[[97],"b"],"result":[1],"rank":1}])",
       R"(invalid type: string "b", expected a sequence at line 1 column 18)"},
      {1, R"([{"pair":[[97],[98]],"result":{},"rank":1}])",
       "invalid type: map, expected a sequence at line 1 column 30"},
      {1, R"([{"pair":[[9.5],[98]],"result":[],"rank":1}])",
       "invalid type: floating point `9.5`, expected u8 at line 1 column 14"},
      {1, "[1]", "invalid type: integer `1`, expected struct MergeRule at line 1 column 2"},
      {1, "[[[[[[[[[[1]]]]]]]]]]", "invalid type: sequence, expected u8 at line 1 column 4"},
      {1, "{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {1, "[[[[97],[98]],[97,98],0],]", "trailing comma at line 1 column 26"},
      {2, R"({"a":"b","c":"\u00e9","d":"\ud83d\ude00"})", "OK"},
      {2, R"({"a":"bc"})",
       R"(invalid value: string "bc", expected a character at line 1 column 9)"},
      {2, R"({"a":""})", R"(invalid value: string "", expected a character at line 1 column 7)"},
      {2, R"({"a":"\"\\\n\u0001"})",
       R"(invalid value: string "\"\\\n\u{1}", expected a character at line 1 column 19)"},
      {2, R"({"a":5})", "invalid type: integer `5`, expected a character at line 1 column 6"},
      {2, "[]", "invalid type: sequence, expected a map at line 1 column 0"},
  };
  for (const FileCase& c : cases) {
    std::string got;
    switch (c.file) {
      case 0: got = outcome(parse_vocab_json(c.input)); break;
      case 1: got = outcome(parse_merges_json(c.input)); break;
      default: got = outcome(parse_morphemes_json(c.input)); break;
    }
    EXPECT_EQ(got, c.expected) << "file " << c.file << " input: " << c.input;
  }
}

TEST(DirectoryJson, ReadValues) {
  // The key "a" is given twice and keeps its last value, 2; the two-byte UTF-8 key passes through
  // unchanged.
  const auto vocab = parse_vocab_json("{\"\xD8\xA8\": 7, \"a\": 1, \"a\": 2}");
  ASSERT_TRUE(vocab);
  EXPECT_EQ(*vocab, (TextVocab{{"\xD8\xA8", 7}, {"a", 2}}));

  // Both rule forms can be mixed in one list, and the object's members may come in any order.
  const auto merges = parse_merges_json(
      R"([[[[97],[98]],[97,98],5], {"rank":9,"result":[0,255],"pair":[[],[200]]}])");
  ASSERT_TRUE(merges) << merges.error().text();
  ASSERT_EQ(merges->size(), 2u);
  EXPECT_EQ((*merges)[0], (MergeRule{{"a", "b"}, "ab", 5}));
  // Byte lists become raw strings, so [0,255] is two bytes starting with a NUL; the expected
  // string therefore needs an explicit length.
  EXPECT_EQ((*merges)[1], (MergeRule{{"", "\xC8"}, std::string("\x00\xFF", 2), 9}));

  const auto morphemes = parse_morphemes_json(R"({"a":"\uE000","\u0628":"\ud83d\ude00","b":"c"})");
  ASSERT_TRUE(morphemes);
  EXPECT_EQ(*morphemes,
            (MorphemeCharMap{{"a", U'\uE000'}, {"\xD8\xA8", U'\U0001F600'}, {"b", U'c'}}));
}

// Empty containers are written compactly as {} or []. Non-empty ones use two-space indentation,
// with each member and each byte value on its own line. Empty byte lists inside a rule still print
// as [].
TEST(DirectoryJson, WriteThePrettyLayout) {
  EXPECT_EQ(write_vocab_json({}), "{}");
  EXPECT_EQ(write_merges_json({}), "[]");
  EXPECT_EQ(write_morphemes_json({}), "{}");
  EXPECT_EQ(write_vocab_json({{"a\"", 4294967295u}}), "{\n  \"a\\\"\": 4294967295\n}");
  EXPECT_EQ(write_morphemes_json({{"\xD8\xA8", U'\uE000'}}),
            "{\n  \"\xD8\xA8\": \"\xEE\x80\x80\"\n}");

  const std::vector<MergeRule> one{{{"a", "b"}, "ab", 0}};
  EXPECT_EQ(write_merges_json(one),
            "[\n"
            "  {\n"
            "    \"pair\": [\n"
            "      [\n"
            "        97\n"
            "      ],\n"
            "      [\n"
            "        98\n"
            "      ]\n"
            "    ],\n"
            "    \"result\": [\n"
            "      97,\n"
            "      98\n"
            "    ],\n"
            "    \"rank\": 0\n"
            "  }\n"
            "]");
  const std::vector<MergeRule> empty_bytes{{{"", ""}, "", 7}};
  EXPECT_EQ(write_merges_json(empty_bytes),
            "[\n  {\n    \"pair\": [\n      [],\n      []\n    ],\n    \"result\": [],\n"
            "    \"rank\": 7\n  }\n]");
}

// Five hundred entries with distinct keys, ids up to 499 * 8191, morpheme characters from U+E000
// upward, merge strings of 0 to 4 bytes and ranks counting down from the u32 maximum.
TEST(DirectoryJson, RoundTripThroughTheirText) {
  TextVocab vocab;
  MorphemeCharMap morphemes;
  std::vector<MergeRule> merges;
  for (uint32_t i = 0; i < 500; ++i) {
    // i % 32 ends each token with a control byte, which the writer must escape and the parser must
    // restore.
    std::string token = "\xD8\xA8" + std::to_string(i) + std::string(1, static_cast<char>(i % 32));
    vocab.insert_or_assign(token, i * 8191u);
    morphemes.insert_or_assign(token, 0xE000 + i);
    std::string bytes;
    // (i * 37 + j) & 0xFF reaches bytes above 127. These are fine in merge strings because those
    // are stored as byte lists, not as text.
    for (uint32_t j = 0; j < i % 5; ++j) bytes += static_cast<char>((i * 37 + j) & 0xFF);
    merges.push_back({{bytes, std::to_string(i)}, bytes + std::to_string(i), 4294967295u - i});
  }
  const auto vocab_back = parse_vocab_json(write_vocab_json(vocab));
  ASSERT_TRUE(vocab_back);
  EXPECT_EQ(*vocab_back, vocab);
  const auto morphemes_back = parse_morphemes_json(write_morphemes_json(morphemes));
  ASSERT_TRUE(morphemes_back);
  EXPECT_EQ(*morphemes_back, morphemes);
  const auto merges_back = parse_merges_json(write_merges_json(merges));
  ASSERT_TRUE(merges_back);
  EXPECT_EQ(*merges_back, merges);
}

}  // namespace
}  // namespace quarnelith
