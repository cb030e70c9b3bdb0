#include "text/spacing.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/utf8.hpp"

namespace quarnelith {
namespace {

TEST(Spacing, ConcurrentFirstUseAgrees) {
  // Threads race to compile the patterns (this test runs first in the file); each must see them complete.
  const std::string input = "\u0628 \u064E 1 2 user @ host . com x : // y";
  const std::string expected = "\u0628\u064E 12 user@host.com x://y";
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, &input] { r = clean_spacing(input); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(Spacing, CleanSpacingTable) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      // Collapse and trim.
      {"", ""},
      {" \t\n\u00A0\u3000 \r", ""},
      {"\u00A0\u2003 ab  cd \u2003\n", "ab cd"},
      {"a\t\tb\nc   d", "a\t\tb\nc d"},          // only U+0020 runs collapse
      {"a\u200Bb", "a\u200Bb"},                  // U+200B is not White_Space
      {"\u200B a", "\u200B a"},
      // Letter and mark; mark and mark.
      {"\u0628 \u064E", "\u0628\u064E"},
      {"\u0628  \u064E", "\u0628\u064E"},
      {"\u064E \u0650 \u0651", "\u064E\u0650\u0651"},
      {"\u0628 \u0670 \u064B", "\u0628\u0670\u064B"},
      {"\u0670 \u064E", "\u0670\u064E"},         // U+0670 is a letter too
      {"\u064E \u0670", "\u064E\u0670"},         // ... and a mark
      {"\u06D3 \u0655", "\u06D3\u0655"},         // the ends of both ranges
      {"\u0628 \u0656", "\u0628 \u0656"},        // U+0656 is outside the mark set
      {"\u0620 \u064E", "\u0620 \u064E"},        // U+0620 is outside the letter set
      {"\u0628\t\u064E", "\u0628\t\u064E"},
      {"a \u064E", "a \u064E"},
      // Punctuation.
      {"\u0643\u062A\u0627\u0628 .", "\u0643\u062A\u0627\u0628."},
      {"a ? b \u061F", "a? b\u061F"},
      {"a , b ! c \u060C d", "a , b ! c \u060C d"},
      {"a : b", "a : b"},
      // Digits.
      {"1 2 3 4 5", "12345"},
      {"\u0661 \u0662", "\u0661\u0662"},
      {"1 \u0662 3", "1\u06623"},
      {"\u06F1 \u06F2", "\u06F1 \u06F2"},        // Extended Arabic-Indic digits keep the space
      {"1  2", "12"},
      {"1\t2", "1\t2"},
      // E-mail and URL pieces.
      {"user @ example", "user@example"},
      {"user  @  example", "user@example"},
      {"a@ b @c", "a@b@c"},
      {"x : // y", "x://y"},
      {"x :// y", "x://y"},
      {"x: //y", "x://y"},
      {"x :  //y", "x://y"},                     // the collapse leaves one space
      {"x / / y", "x / / y"},
      // Domain dot.
      {"Hello. World", "Hello.World"},
      {"Hello . World", "Hello.World"},
      {"Hello. World again", "Hello.World again"},
      {"go. com\tx", "go.com\tx"},                // the White_Space after the letters stays
      {"go. com\u00A0x", "go.com\u00A0x"},
      {"go. com\u3000x", "go.com\u3000x"},
      {"go. com\u0085x", "go.com\u0085x"},
      {"go. com\u200Bx", "go. com\u200Bx"},       // U+200B is not White_Space
      {"go. com\nx", "go.com\nx"},
      {"go.  com \n", "go.com"},
      {"a. b c", "a. b c"},                       // one letter
      {"a. bc1", "a. bc1"},                       // letters then a digit
      {"a. bc.d", "a. bc.d"},                     // letters then a dot
      {"a. 12", "a. 12"},
      {"a. \u0628\u0627", "a. \u0628\u0627"},     // Arabic letters are not [a-zA-Z]
      {"x. ab. cd", "x. ab.cd"},                 // the first word ends at a dot
      // Nothing to change.
      {"\u0643\u062A\u0627\u0628 \u062C\u0645\u064A\u0644", "\u0643\u062A\u0627\u0628 \u062C\u0645\u064A\u0644"},
      {"plain-text_without*spaces", "plain-text_without*spaces"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_spacing(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(Spacing, KeepsInvalidUtf8Bytes) {
  // Invalid bytes match no class; they pass through and the spaces around valid text are fixed.
  EXPECT_EQ(clean_spacing("\xFF 1 2 \xC4"), "\xFF 12 \xC4");
}

// A slow reference over code points: each pattern is a hand-written matcher, every step a literal
// replace-all from left to right, and repeated steps compare the text before and after each pass.
using Text = std::u32string;

bool ref_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}
bool ref_letter(char32_t c) { return (c >= 0x621 && c <= 0x64A) || (c >= 0x66E && c <= 0x6D3); }
bool ref_mark(char32_t c) { return (c >= 0x64B && c <= 0x655) || c == 0x670; }
bool ref_digit(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= 0x660 && c <= 0x669); }
bool ref_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

struct RefMatch {
  size_t length;
  Text replacement;
};
using Matcher = std::optional<RefMatch> (*)(const Text&, size_t);

char32_t at(const Text& s, size_t i) { return i < s.size() ? s[i] : 0; }

std::optional<RefMatch> multi_space(const Text& s, size_t i) {
  if (at(s, i) != U' ' || at(s, i + 1) != U' ') return std::nullopt;
  size_t j = i + 2;
  while (at(s, j) == U' ') ++j;
  return RefMatch{j - i, U" "};
}

template <bool (*kLeft)(char32_t), bool (*kRight)(char32_t)>
std::optional<RefMatch> joined_pair(const Text& s, size_t i) {
  if (i + 2 >= s.size() || !kLeft(s[i]) || s[i + 1] != U' ' || !kRight(s[i + 2])) {
    return std::nullopt;
  }
  return RefMatch{3, Text{s[i], s[i + 2]}};
}

std::optional<RefMatch> space_before_punct(const Text& s, size_t i) {
  const char32_t c = at(s, i + 1);
  if (at(s, i) != U' ' || (c != U'.' && c != U'?' && c != 0x61F)) return std::nullopt;
  return RefMatch{2, Text{c}};
}

std::optional<RefMatch> spaced_at(const Text& s, size_t i) {
  size_t j = i;
  if (at(s, j) == U' ' && at(s, j + 1) == U'@') ++j;
  if (at(s, j) != U'@') return std::nullopt;
  ++j;
  if (at(s, j) == U' ') ++j;
  return RefMatch{j - i, U"@"};
}

std::optional<RefMatch> spaced_scheme_sep(const Text& s, size_t i) {
  size_t j = i;
  if (at(s, j) == U' ' && at(s, j + 1) == U':') ++j;
  if (at(s, j) != U':') return std::nullopt;
  ++j;
  if (at(s, j) == U' ') ++j;
  if (at(s, j) != U'/' || at(s, j + 1) != U'/') return std::nullopt;
  j += 2;
  if (at(s, j) == U' ') ++j;
  return RefMatch{j - i, U"://"};
}

std::optional<RefMatch> spaced_domain_dot(const Text& s, size_t i) {
  size_t j = i;
  if (at(s, j) == U' ' && at(s, j + 1) == U'.') ++j;
  if (at(s, j) != U'.') return std::nullopt;
  ++j;
  if (at(s, j) == U' ') ++j;
  const size_t letters = j;
  while (j < s.size() && ref_ascii_letter(s[j])) ++j;
  // Giving letters back cannot help: the character after a shorter run is a letter, which is
  // neither White_Space nor the end.
  if (j - letters < 2) return std::nullopt;
  Text replacement = U"." + s.substr(letters, j - letters);
  if (j < s.size()) {
    if (!ref_white_space(s[j])) return std::nullopt;
    replacement += s[j++];
  }
  return RefMatch{j - i, replacement};
}

Text ref_replace_all(const Text& s, Matcher matcher) {
  Text out;
  size_t i = 0;
  while (i < s.size()) {
    if (auto m = matcher(s, i)) {
      out += m->replacement;
      i += m->length;
    } else {
      out += s[i++];
    }
  }
  return out;
}

Text ref_repeat(Text s, Matcher matcher, int max_passes) {
  for (int pass = 0; pass < max_passes; ++pass) {
    const Text before = s;
    s = ref_replace_all(s, matcher);
    if (s == before) break;
  }
  return s;
}

Text ref_trim(const Text& s) {
  size_t b = 0, e = s.size();
  while (b < e && ref_white_space(s[b])) ++b;
  while (e > b && ref_white_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

Text ref_clean_spacing(Text s) {
  s = ref_trim(ref_replace_all(s, multi_space));
  if (s.empty()) return s;
  s = ref_repeat(s, joined_pair<ref_letter, ref_mark>, 15);
  s = ref_repeat(s, joined_pair<ref_mark, ref_mark>, 10);
  s = ref_replace_all(s, space_before_punct);
  s = ref_repeat(s, joined_pair<ref_digit, ref_digit>, 5);
  s = ref_replace_all(s, spaced_at);
  s = ref_replace_all(s, spaced_scheme_sep);
  s = ref_replace_all(s, spaced_domain_dot);
  return ref_trim(ref_replace_all(s, multi_space));
}

std::string to_utf8(const Text& s) {
  std::string out;
  for (const char32_t c : s) append_utf8(out, c);
  return out;
}

TEST(Spacing, MatchesReferenceOnRandomTexts) {
  // Pieces chosen so that every pattern, its near misses and the White_Space edges occur often.
  const Text pieces[] = {
      U" ",   U" ",     U"  ",    U"\u0628", U"\u0670", U"\u064E", U"\u0651", U"\u0655",
      U"\u0656", U"\u0620", U"\u06D3", U"1", U"9", U"\u0661", U"\u06F1", U".",
      U"?",   U"\u061F", U",",    U"@",      U":",      U"/",      U"//",     U"a",
      U"b",   U"Zq",    U"\t",    U"\n",     U"\u00A0", U"\u3000", U"\u2003", U"\u200B",
      U"\u0085", U" . ", U" @ ",  U" : // ", U"ab",     U"1 2 3",  U"\u064E \u0650",
  };
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 14);
  for (int iter = 0; iter < 30000; ++iter) {
    Text input;
    for (int n = length(rng); n > 0; --n) input += pieces[pick(rng)];
    const std::string utf8 = to_utf8(input);
    ASSERT_EQ(clean_spacing(utf8), to_utf8(ref_clean_spacing(input))) << "input: " << utf8;
  }
}

}  // namespace
}  // namespace quarnelith

namespace quarnelith {
namespace {

// A long text is joined line by line; the result must be the one the whole text would give.
TEST(Spacing, LongMultiLineTextJoinsEveryLine) {
  std::string in, expected;
  for (int i = 0; i < 600; ++i) {
    in += "\u0628 \u064E 1 2 3 x @ y a : // b site . com\n";
    expected += "\u0628\u064E 123 x@y a://b site.com\n";
  }
  in += "\u0661 \u0662 end . org";  // the domain at the very end of the text ($)
  expected += "\u0661\u0662 end.org";
  ASSERT_GT(in.size(), 4096u);
  EXPECT_EQ(clean_spacing(in), expected);
  // Inside a long text, a space before a line feed stays and a run of spaces after it becomes
  // one, as in a short one.
  std::string spaced(5000, 'a');
  spaced += " \n  b";
  EXPECT_EQ(clean_spacing(spaced), std::string(5000, 'a') + " \n b");
}

}  // namespace
}  // namespace quarnelith
