/*
 * Checks saving a tokenizer to a directory as vocab.json, merges.json and morphemes.json, and
 * loading it back. A fixture gives each test its own fresh temporary directory. make builds a
 * tokenizer from tables, and expect_same compares two tokenizers by vocabulary, id table, merges
 * and the analyzer's forward and reverse morpheme maps. The tests cover file layout and order, and
 * a reload that resolves shared ids and characters the same way. They also cover invalid UTF-8
 * tokens, replacing existing files, file-system and parse errors, and a part-way failed save that
 * still leaves the previous files loadable.
 */
#include "tokenizer/directory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/files_test_support.hpp"

namespace quarnelith {
namespace {

namespace fs = std::filesystem;

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests apart, and remove_all
    // clears anything left by an earlier run that stopped before TearDown.
    dir_ = fs::temp_directory_path() /
           ("quarnelith-directory-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Reads in binary mode so the bytes are compared exactly as written.
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before the test goes on.
  static void write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  fs::path dir_;
};

// Dereferences build's result without checking it, so the tables passed in must be ones build
// accepts.
ZuvrikTokenizer make(Vocab vocab, std::vector<MergeRule> merges = {},
                     MorphemeCharMap morphemes = {}) {
  return std::move(*ZuvrikTokenizer::build(std::move(vocab), std::move(merges),
                                           std::move(morphemes)));
}

// Same tokens, ids, rules and morphemes, and the same choices for shared ids and characters.
void expect_same(const ZuvrikTokenizer& a, const ZuvrikTokenizer& b) {
  EXPECT_EQ(*a.vocab, *b.vocab);
  EXPECT_EQ(*a.id_to_token, *b.id_to_token);
  EXPECT_EQ(*a.merges, *b.merges);
  EXPECT_EQ(a.analyzer->morpheme_map(), b.analyzer->morpheme_map());
  EXPECT_EQ(a.analyzer->reverse_map(), b.analyzer->reverse_map());
}

// Even an empty tokenizer produces all three files, each in its compact empty form.
TEST_F(DirectoryTest, EmptyTokenizerWritesEmptyFilesAndLoadsBack) {
  const ZuvrikTokenizer t = make({});
  ASSERT_TRUE(save_pretrained(t, path("tok"), false));
  EXPECT_EQ(read(dir_ / "tok" / "vocab.json"), "{}");
  EXPECT_EQ(read(dir_ / "tok" / "merges.json"), "[]");
  EXPECT_EQ(read(dir_ / "tok" / "morphemes.json"), "{}");
  auto loaded = from_pretrained(path("tok"));
  ASSERT_TRUE(loaded) << loaded.error().text();
  expect_same(t, *loaded);
}

TEST_F(DirectoryTest, WritesTheLayoutInADeterministicOrder) {
  Vocab vocab;
  for (const auto& [token, id] : std::vector<std::pair<std::string, uint32_t>>{
           {"z", 3}, {"b", 7}, {"a", 7}, {"c", 7}, {"\"q\\", 0}, {"\x01", 9}}) {
    vocab.insert_or_assign(token, id);
  }
  MorphemeCharMap morphemes;
  for (const auto& [m, ch] : std::vector<std::pair<std::string, char32_t>>{
           {"d", 0xE001}, {"c", 0xE000}, {"a", 0xE000}, {"b", 0xE002}}) {
    morphemes.insert_or_assign(m, ch);
  }
  // The single rule covers extremes: a rank at the u32 maximum, an empty second symbol, and a
  // result byte of 255 that is not valid UTF-8 on its own.
  const ZuvrikTokenizer t = make(vocab, {{{"a", ""}, "\xFF", 4294967295u}}, morphemes);
  ASSERT_TRUE(save_pretrained(t, path("tok"), true));
  // Ids ascending; of the tokens sharing 7, "c" (given last) comes last, the others in byte
  // order. Morphemes by key, but "a" (given last for U+E000) after "c".
  EXPECT_EQ(read(dir_ / "tok" / "vocab.json"),
            "{\n  \"\\\"q\\\\\": 0,\n  \"z\": 3,\n  \"a\": 7,\n  \"b\": 7,\n  \"c\": 7,\n"
            "  \"\\u0001\": 9\n}");
  EXPECT_EQ(read(dir_ / "tok" / "morphemes.json"),
            "{\n  \"b\": \"\xEE\x80\x82\",\n  \"c\": \"\xEE\x80\x80\",\n"
            "  \"a\": \"\xEE\x80\x80\",\n  \"d\": \"\xEE\x80\x81\"\n}");
  EXPECT_EQ(read(dir_ / "tok" / "merges.json"),
            "[\n  {\n    \"pair\": [\n      [\n        97\n      ],\n      []\n    ],\n"
            "    \"result\": [\n      255\n    ],\n    \"rank\": 4294967295\n  }\n]");

  // A reload makes the same choices, and saving it again gives the same files.
  auto loaded = from_pretrained(path("tok"));
  ASSERT_TRUE(loaded) << loaded.error().text();
  expect_same(t, *loaded);
  // For id 7 the reverse table holds "c", the token inserted last with that id, and U+E000 maps
  // back to "a", likewise inserted last.
  ASSERT_NE(loaded->id_to_token->get(7), nullptr);
  EXPECT_EQ(*loaded->id_to_token->get(7), "c");
  ASSERT_NE(loaded->analyzer->reverse_map().get(0xE000), nullptr);
  EXPECT_EQ(*loaded->analyzer->reverse_map().get(0xE000), "a");
  // Saving the reloaded tokenizer elsewhere must reproduce every file byte for byte, so the
  // written order depends only on the data.
  ASSERT_TRUE(save_pretrained(*loaded, path("again"), false));
  for (const char* name : {"vocab.json", "merges.json", "morphemes.json"}) {
    EXPECT_EQ(read(dir_ / "again" / name), read(dir_ / "tok" / name)) << name;
  }
}

// Both lone bytes are invalid UTF-8 and are written as U+FFFD, so the two keys collide. The file
// keeps a single entry with id 8, from the token inserted second, and the reload has only that
// entry.
TEST_F(DirectoryTest, InvalidTokensAreSavedAsReplacementCharacters) {
  Vocab vocab;
  vocab.insert_or_assign(std::string("\x80"), 7);
  vocab.insert_or_assign(std::string("\x81"), 8);
  ASSERT_TRUE(save_pretrained(make(vocab), path("tok"), false));
  EXPECT_EQ(read(dir_ / "tok" / "vocab.json"), "{\n  \"\xEF\xBF\xBD\": 8\n}");
  auto loaded = from_pretrained(path("tok"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded->vocab, (Vocab{{"\xEF\xBF\xBD", 8}}));
}

// Only the tokenizer's own files are rewritten, so other.txt survives. The missing parents of
// x/y/z are created.
TEST_F(DirectoryTest, SaveReplacesItsFilesOnlyAndCreatesParents) {
  fs::create_directories(dir_ / "tok");
  write(dir_ / "tok" / "vocab.json", "old");
  write(dir_ / "tok" / "other.txt", "keep");
  ASSERT_TRUE(save_pretrained(make({{"a", 1}}), path("tok"), false));
  EXPECT_EQ(read(dir_ / "tok" / "vocab.json"), "{\n  \"a\": 1\n}");
  EXPECT_EQ(read(dir_ / "tok" / "other.txt"), "keep");
  EXPECT_TRUE(save_pretrained(make({}), path("x/y/z"), false));
  EXPECT_TRUE(fs::exists(dir_ / "x" / "y" / "z" / "morphemes.json"));
}

TEST_F(DirectoryTest, SaveIntoARegularFileFailsBeforeWriting) {
  write(dir_ / "file", "content");
  auto saved = save_pretrained(make({}), path("file"), false);
  ASSERT_FALSE(saved);
  // The target path is an existing regular file, and its content is checked afterwards to show
  // nothing was written over it.
  EXPECT_EQ(saved.error().text(), "IO error: File exists (os error 17)");
  EXPECT_EQ(read(dir_ / "file"), "content");
}

// A save that fails part-way, here on morphemes.json (written last) past the file-size limit,
// leaves the old directory, whether its files would be renamed or, in a directory that refuses
// new files, written in place.
TEST_F(DirectoryTest, FailedSaveLeavesTheOldDirectoryLoadable) {
  // The old tokenizer is small. The new one has 20,000 morphemes, which pushes morphemes.json well
  // past the 200,000-byte limit used below.
  const ZuvrikTokenizer old_tokenizer = make({{"a", 1}}, {}, {{"m", 0xE000}});
  MorphemeCharMap morphemes;
  for (char32_t i = 0; i < 20'000; ++i) {
    morphemes.insert_or_assign("m" + std::to_string(i), 0xE000 + i);
  }
  const ZuvrikTokenizer new_tokenizer = make({{"b", 2}}, {}, std::move(morphemes));  // ~500 KB
  struct Case {
    const char* name;
    mode_t dir_mode;  // 0555: the directory refuses new files
    rlim_t limit;
    std::string expected;  // "ok" or the error
  };
  const std::string too_large = "IO error: File too large (os error 27)";
  // "renamed" lets the directory accept new files, "in_place" forbids them under the same limit,
  // and "in_place_fits" drops the limit so the save succeeds.
  const Case cases[] = {
      {"renamed", 0777, 200'000, too_large},
      {"in_place", 0555, 200'000, too_large},
      {"in_place_fits", 0555, RLIM_INFINITY, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = path(c.name);
    ASSERT_TRUE(save_pretrained(old_tokenizer, dir, false));
    // Makes the old files writable, so that saving into a directory that refuses new files can
    // still overwrite them.
    for (const char* name : {"vocab.json", "merges.json", "morphemes.json"}) {
      ::chmod((dir_ / c.name / name).c_str(), 0666);
    }
    ::chmod(dir.c_str(), c.dir_mode);
    // Runs the save under the case's file-size limit and yields "ok" or the error text, the same
    // forms as the expected column.
    const std::string result =
        testing::run_limited(c.limit, [&] { return save_pretrained(new_tokenizer, dir, false); });
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(result, c.expected);
    auto loaded = from_pretrained(dir);
    ASSERT_TRUE(loaded) << loaded.error().text();
    expect_same(c.expected == "ok" ? new_tokenizer : old_tokenizer, *loaded);
    // Exactly the three tokenizer files remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 3)
        << "no temporary file is left behind";
  }
}

// The working directory is restored before any assertion, because a failed ASSERT returns early
// and would leave the process inside dir_, which TearDown removes.
TEST_F(DirectoryTest, EmptyPathIsTheCurrentDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const auto saved = save_pretrained(make({{"a", 5}}), "", false);
  const auto loaded = from_pretrained("");
  fs::current_path(before);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded->vocab, (Vocab{{"a", 5}}));
  EXPECT_TRUE(fs::exists(dir_ / "vocab.json"));
}

// bad_vocab fails on its JSON even though its merges.json is missing, so the vocabulary is read
// and parsed first. Its column is 8 rather than 7 because of the space after the colon. The
// 200-deep bracket list fails on type at column 4, inside the fourth bracket.
TEST_F(DirectoryTest, LoadReportsTheFirstFailure) {
  const auto prepare = [&](const std::string& name, const char* vocab, const char* merges,
                           const char* morphemes) {
    fs::create_directories(dir_ / name);
    if (vocab) write(dir_ / name / "vocab.json", vocab);
    if (merges) write(dir_ / name / "merges.json", merges);
    if (morphemes) write(dir_ / name / "morphemes.json", morphemes);
    return path(name);
  };
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {path("missing"), "IO error: No such file or directory (os error 2)"},
      {prepare("no_merges", "{}", nullptr, "{}"),
       "IO error: No such file or directory (os error 2)"},
      {prepare("bad_vocab", "{\"a\": -1}", nullptr, nullptr),
       "JSON error: invalid value: integer `-1`, expected u32 at line 1 column 8"},
      {prepare("not_utf8", "{\"\xFF\": 1}", "[]", "{}"),
       "IO error: stream did not contain valid UTF-8"},
      {prepare("bad_rule", "{}", "[[[[97],[98]],[97,98]]]", "{}"),
       "JSON error: invalid length 2, expected struct MergeRule with 3 elements at line 1 "
       "column 22"},
      {prepare("bad_morphemes", "{}", "[]", "{\"a\": \"bc\"}"),
       "JSON error: invalid value: string \"bc\", expected a character at line 1 column 10"},
      {prepare("empty_morpheme", "{}", "[]", "{\"a\": \"\"}"),
       "JSON error: invalid value: string \"\", expected a character at line 1 column 8"},
      {prepare("deep", "{}", (std::string(200, '[') + std::string(200, ']')).c_str(), "{}"),
       "JSON error: invalid type: sequence, expected u8 at line 1 column 4"},
  };
  for (const Case& c : cases) {
    auto loaded = from_pretrained(c.path);
    ASSERT_FALSE(loaded) << c.path;
    EXPECT_EQ(loaded.error().text(), c.expected) << c.path;
  }
  // The array form of a rule and unknown members of the object form are accepted.
  auto loaded = from_pretrained(prepare(
      "forms", "{\"ab\": 3}",
      "[[[[97], [98]], [97, 98], 0], {\"x\": [{}], \"rank\": 1, \"result\": [], \"pair\": [[], []]}]",
      "{}"));
  ASSERT_TRUE(loaded) << loaded.error().text();
  // The object form with empty pair and result lists gives empty strings and keeps its rank of 1.
  EXPECT_EQ(*loaded->merges, (std::vector<MergeRule>{{{"a", "b"}, "ab", 0}, {{"", ""}, "", 1}}));
}

}  // namespace
}  // namespace quarnelith
