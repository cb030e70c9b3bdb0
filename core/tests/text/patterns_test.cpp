#include "text/patterns.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.hpp"
#include "text_test_support.hpp"

namespace quarnelith {
namespace {

using test_support::u8;
using Offsets = std::vector<std::pair<size_t, size_t>>;

Offsets find(PatternKind kind, std::string_view text) {
  Offsets out;
  for (const PatternMatch& m : find_all_matches(kind, text)) out.emplace_back(m.start, m.end);
  return out;
}

// The Unicode White_Space set, and characters that look like space but are not in it.
constexpr char32_t kWhiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                    0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                    0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                    0x2029, 0x202F, 0x205F, 0x3000};
constexpr char32_t kNotWhiteSpace[] = {0x180E, 0x200B, 0xFEFF, 0x001C};

TEST(Patterns, FindAllTable) {
  using K = PatternKind;
  struct Case {
    PatternKind kind;
    std::string text;
    Offsets expected;
  };
  const Case cases[] = {
      // URLs: any-case schemes, the sentence's full stop, comma and parenthesis included.
      {K::kUrl, "see http://a.b/c. Next", {{4, 17}}},
      {K::kUrl, "HTTPS://X.org, and FtP://h file:///etc/x", {{0, 14}, {19, 26}, {27, 40}}},
      {K::kUrl, "(http://a.b/c)", {{1, 14}}},
      {K::kUrl, "htp://x https:/x http//x", {}},
      {K::kUrl, "http://", {}},
      {K::kUrl, "xhttp://a", {{1, 9}}},
      {K::kUrl, "http://a" + u8(U"\u0643\u062A\u0627\u0628") + "/b", {{0, 18}}},
      // Long s is an s of the scheme under case folding; Turkic dotted/dotless i are not i.
      {K::kUrl, u8(U"http\u017F://x"), {{0, 10}}},
      {K::kUrl, u8(U"f\u0130le://x f\u0131le://x"), {}},
      // E-mail addresses.
      {K::kEmail, "mail a.b@ex.com now", {{5, 15}}},
      {K::kEmail, "USER+tag%1@Sub-D.EXAMPLE.ORG", {{0, 28}}},
      {K::kEmail, "x@y.c", {}},                 // one-letter top-level label
      {K::kEmail, "x@y.co.u", {{0, 6}}},        // the domain gives back the last label
      {K::kEmail, "a@b.c1 a@b", {}},
      {K::kEmail, "a@b.cd@e.fg", {{0, 6}}},     // the second @ starts no new local part
      {K::kEmail, u8(U"\u212A@b.c\u017F"), {{0, 9}}},  // Kelvin sign and long s are letters
      // Windows paths: drives of either case, server paths, segments up to white space or : * ?
      {K::kWinPath, "C:\\Users\\me\\file.txt", {{0, 20}}},
      {K::kWinPath, "open c:\\dir now", {{5, 11}}},
      {K::kWinPath, "c: C:dir \\\\srv", {}},
      {K::kWinPath, "\\\\server\\share\\x", {{0, 16}}},
      {K::kWinPath, "C:\\My Documents\\x", {{0, 5}}},
      {K::kWinPath, "C:\\a:b C:\\c*d C:\\e?f C:\\g|h C:\\i<j", {{0, 4}, {7, 11}, {14, 18},
                                                             {21, 25}, {28, 32}}},
      {K::kWinPath, "ab:\\x", {{1, 5}}},
      {K::kWinPath, u8(U"\u212A:\\dir \u017F:\\x"), {{0, 8}, {9, 14}}},
      // Unix paths: case-sensitive ASCII segments, an optional trailing slash, no leading space.
      {K::kUnixPath, "12/05/2024", {{2, 10}}},
      {K::kUnixPath, "/usr/local/ x", {{0, 11}}},
      {K::kUnixPath, "a//b", {{2, 4}}},
      {K::kUnixPath, "/a//b", {{0, 3}, {3, 5}}},
      {K::kUnixPath, u8(U"/\u00DCnicode /a\u017F"), {{10, 12}}},
      {K::kUnixPath, "/ x/", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find(c.kind, c.text), c.expected)
        << "kind " << static_cast<int>(c.kind) << ", input: " << c.text;
  }
}

std::string code_point(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

TEST(Patterns, UrlStopsAtEveryExcludedCharacter) {
  std::vector<char32_t> excluded(std::begin(kWhiteSpace), std::end(kWhiteSpace));
  for (char32_t c : std::u32string_view(U"<>[]{}|\\^`\x7F")) excluded.push_back(c);
  for (char32_t c = 0; c < 0x20; ++c) excluded.push_back(c);
  for (char32_t c : excluded) {
    const std::string text = "http://a" + u8(std::u32string(1, c)) + "b";
    EXPECT_EQ(find(PatternKind::kUrl, text), (Offsets{{0, 8}})) << code_point(c);
  }
  for (char32_t c : kNotWhiteSpace) {
    if (c < 0x20) continue;  // a control, excluded from URLs for that reason
    const std::string text = "http://a" + u8(std::u32string(1, c)) + "b";
    EXPECT_EQ(find(PatternKind::kUrl, text), (Offsets{{0, text.size()}})) << code_point(c);
  }
}

TEST(Patterns, WindowsSegmentStopsAtWhiteSpaceOnly) {
  for (char32_t c : kWhiteSpace) {
    const std::string text = "C:\\a" + u8(std::u32string(1, c)) + "b";
    EXPECT_EQ(find(PatternKind::kWinPath, text), (Offsets{{0, 4}})) << code_point(c);
  }
  for (char32_t c : kNotWhiteSpace) {
    const std::string text = "C:\\a" + u8(std::u32string(1, c)) + "b";
    EXPECT_EQ(find(PatternKind::kWinPath, text), (Offsets{{0, text.size()}}))
        << code_point(c);
  }
}

std::string placeholder(std::u32string_view label_and_word, int index) {
  return u8(label_and_word) + std::to_string(index) + u8(U"\uF8FF");
}

Protector protector_for(bool urls, bool emails, bool paths) {
  Protector p;
  p.protect_urls = urls;
  p.protect_emails = emails;
  p.protect_paths = paths;
  return p;
}

TEST(Patterns, ProtectTable) {
  const std::string url0 = placeholder(U"\uE800URL", 0), url1 = placeholder(U"\uE800URL", 1);
  const std::string email0 = placeholder(U"\uE801EMAIL", 0);
  const std::string email1 = placeholder(U"\uE801EMAIL", 1);
  const std::string win1 = placeholder(U"\uE802WINPATH", 1);
  const std::string unix0 = placeholder(U"\uE803UNIXPATH", 0);
  struct Case {
    bool urls, emails, paths;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {false, false, false, "http://x a@b.cd /usr C:\\x", "http://x a@b.cd /usr C:\\x"},
      // The span that starts last gets number 0.
      {true, false, false, "a http://x.y b http://z.w c", "a " + url1 + " b " + url0 + " c"},
      // The Unix path inside the URL overlaps it and is dropped.
      {true, false, true, "go http://ex.com/a/b now", "go " + url0 + " now"},
      // A Unix path touching an e-mail address is a span of its own.
      {false, true, true, "a@b.cd/x/y", email1 + unix0},
      // Overlaps among the other kinds: the span collected first wins.
      {true, true, false, "ftp://user@host.com/f", url0},
      {true, false, true, "file://C:\\dir\\x", url0 + "\\dir\\x"},
      {false, true, true, "C:\\mail\\a@b.cd", "C:\\mail\\" + email0},
      {false, false, true, "C:\\x /y", win1 + " " + unix0},
      {true, true, true, u8(U"\u0643\u062A\u0627\u0628 ") + "x@y.org",
       u8(U"\u0643\u062A\u0627\u0628 ") + email0},
  };
  for (const auto& c : cases) {
    Protector p = protector_for(c.urls, c.emails, c.paths);
    const std::string protected_text = protect_spans(p, c.text);
    EXPECT_EQ(protected_text, c.expected) << "input: " << c.text;
    EXPECT_EQ(restore_spans(p, protected_text), c.text) << "input: " << c.text;
  }
}

TEST(Patterns, RecordsPlaceholdersAndContinuesNumbering) {
  Protector p = protector_for(true, false, false);
  EXPECT_EQ(protect_spans(p, "http://a http://b"),
            placeholder(U"\uE800URL", 1) + " " + placeholder(U"\uE800URL", 0));
  EXPECT_EQ(p.next_index, 2u);
  EXPECT_EQ(p.placeholders.at(placeholder(U"\uE800URL", 1)), "http://a");
  EXPECT_EQ(protect_spans(p, "ftp://c"), placeholder(U"\uE800URL", 2));
  EXPECT_EQ(p.placeholders.size(), 3u);

  Protector off = protector_for(false, false, false);
  EXPECT_EQ(protect_spans(off, "http://a"), "http://a");
  EXPECT_TRUE(off.placeholders.empty());
  EXPECT_EQ(off.next_index, 0u);
}

TEST(Patterns, RestoreReplacesOnlyIssuedPlaceholders) {
  Protector p = protector_for(true, false, false);
  const std::string url0 = placeholder(U"\uE800URL", 0);
  // The same string already in the input is restored too; others are left alone.
  const std::string text = url0 + " " + placeholder(U"\uE800URL", 7) + " http://x";
  const std::string protected_text = protect_spans(p, text);
  EXPECT_EQ(protected_text, url0 + " " + placeholder(U"\uE800URL", 7) + " " + url0);
  EXPECT_EQ(restore_spans(p, protected_text),
            "http://x " + placeholder(U"\uE800URL", 7) + " http://x");
  // A changed placeholder is not restored; a put-back span text is not searched again.
  EXPECT_EQ(restore_spans(p, url0.substr(0, url0.size() - 1)), url0.substr(0, url0.size() - 1));
  Protector nested = protector_for(true, false, false);
  const std::string nested_text = "http://a" + url0 + " http://b";
  EXPECT_EQ(restore_spans(nested, protect_spans(nested, nested_text)), nested_text);
  EXPECT_EQ(restore_spans(Protector{}, url0), url0);
}

// restore_spans(protect_spans(x)) == x over random mixes of every kind of span with Arabic
// words, emoji and separators, also glued together without separators.
TEST(Patterns, RestoreUndoesProtectOnRandomMixes) {
  const std::string fragments[] = {
      "http://example.com/path?q=1",   "HTTPS://Sub.Example.org/a_b",
      "file:///C:/x",                  "ftp://user@host.net/f.txt",
      "someone@example.com",           "a.b+c@mail.co.uk",
      "C:\\Users\\me\\doc.txt",        "\\\\server\\share\\f",
      "/usr/local/bin",                "12/05/2024",
      "/home/user/",                   u8(U"\u0627\u0644\u0643\u062A\u0627\u0628"),
      u8(U"\u0645\u062D\u0645\u062F"), u8(U"\U0001F600"),
      u8(U"\U0001F468\u200D\U0001F469"), u8(U"\U0001F1F8\U0001F1E6"),
      u8(U"\u062F\u064F\u0646\u0652"), " ", ". ", ",", "\n", "\t", ":", "@", "\\", "/",
  };
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<size_t> pick(0, std::size(fragments) - 1);
  std::uniform_int_distribution<int> length(1, 12);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += fragments[pick(rng)];
    Protector p = protector_for(true, true, true);
    const std::string protected_text = protect_spans(p, text);
    ASSERT_TRUE(is_valid_utf8(protected_text)) << "input: " << text;
    ASSERT_EQ(restore_spans(p, protected_text), text) << "input: " << text;
  }
}

}  // namespace
}  // namespace quarnelith
