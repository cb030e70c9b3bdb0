#include "text/graphemes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "text_test_support.hpp"

namespace quarnelith {
namespace {

using test_support::u8;

std::vector<std::string> clusters_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view c : GraphemeClusters(text)) out.emplace_back(c);
  return out;
}

// One line of the conformance file: "÷ 0020 × 0308 ÷ 0020 ÷" (÷ a boundary, × none).
struct ConformanceCase {
  std::string text;
  std::vector<std::string> clusters;
};

ConformanceCase parse_conformance_line(const std::string& line) {
  ConformanceCase c;
  std::istringstream in(line);
  std::string token;
  std::string cluster;
  while (in >> token) {
    if (token == "\xC3\xB7") {  // ÷
      if (!cluster.empty()) c.clusters.push_back(std::move(cluster));
      cluster.clear();
    } else if (token != "\xC3\x97") {  // not ×: a code point in hex
      const auto cp = static_cast<char32_t>(std::stoul(token, nullptr, 16));
      append_utf8(cluster, cp);
      append_utf8(c.text, cp);
    }
  }
  return c;
}

TEST(Graphemes, PassesEveryLineOfTheUnicodeConformanceTest) {
  const auto path = std::filesystem::path(QUARNELITH_SOURCE_DIR) / "core" / "tests" / "data" /
                    "GraphemeBreakTest.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing " << path;
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const ConformanceCase c = parse_conformance_line(line);
    ASSERT_FALSE(c.clusters.empty()) << "unparsed line: " << line;
    EXPECT_EQ(clusters_of(c.text), c.clusters) << "line: " << line;
    ++lines;
  }
  // Guards against a truncated or emptied data file passing silently.
  EXPECT_GT(lines, 1000);
}

TEST(Graphemes, ClustersTable) {
  struct Case {
    std::string text;
    std::vector<std::string> clusters;
  };
  const Case cases[] = {
      {"", {}},
      {"ab", {"a", "b"}},
      {"a\r\nb", {"a", "\r\n", "b"}},
      {"\r\r\n", {"\r", "\r\n"}},
      // An Arabic letter keeps its harakat, shadda and superscript alef.
      {u8(U"\u0628\u0650\u0633\u0652\u0645\u0651\u064E \u0670"),
       {u8(U"\u0628\u0650"), u8(U"\u0633\u0652"), u8(U"\u0645\u0651\u064E"), " \xD9\xB0"}},
      // Arabic number sign (Prepend) takes the digit after it.
      {u8(U"\u06001"), {u8(U"\u06001")}},
      // A letter followed by a joiner stays one cluster.
      {u8(U"\u0628\u200D"), {u8(U"\u0628\u200D")}},
      // Three regional indicators: a flag, then a lone one.
      {u8(U"\U0001F1F8\U0001F1E6\U0001F1EA"), {u8(U"\U0001F1F8\U0001F1E6"), u8(U"\U0001F1EA")}},
      // Family emoji joined by ZWJ with a skin tone.
      {u8(U"\U0001F468\U0001F3FD\u200D\U0001F469a"),
       {u8(U"\U0001F468\U0001F3FD\u200D\U0001F469"), "a"}},
      // Devanagari conjunct: KA VIRAMA SSA.
      {u8(U"\u0915\u094D\u0937"), {u8(U"\u0915\u094D\u0937")}},
      // Ill-formed bytes: each maximal invalid subpart counts as one U+FFFD.
      {"a\xFF\xCC\x88", {"a", "\xFF\xCC\x88"}},
      {"\xE2\x82", {"\xE2\x82"}},
      {"\xE2\x82" "a", {"\xE2\x82", "a"}},
      {"\xC0\x80", {"\xC0", "\x80"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clusters_of(c.text), c.clusters) << "input: " << c.text;
  }
}

TEST(Graphemes, IteratorReportsByteOffsets) {
  const std::string text = u8(U"a\u0628\u064Eb");
  std::vector<size_t> offsets;
  const GraphemeClusters clusters(text);
  for (auto it = clusters.begin(); it != clusters.end(); ++it) offsets.push_back(it.byte_pos());
  EXPECT_EQ(offsets, (std::vector<size_t>{0, 1, 5}));
}

}  // namespace
}  // namespace quarnelith
