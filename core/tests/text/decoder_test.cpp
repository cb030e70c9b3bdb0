#include "text/decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/morf_map.hpp"
#include "common/utf8.hpp"

namespace quarnelith {
namespace {

std::string utf8(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

// Runs first in the file, so the threads race to build the byte table.
TEST(Decoder, SharedDecoderAcrossThreadsAgrees) {
  const Decoder decoder = Decoder::from_char_map({{0xE000, "\u0628"}, {0xE001, "1"}});
  const std::string input = "\uE000\u0120\u064E\u0120\uE001\u01202\u010A";
  const std::string expected = "\u0628\u064E 12";
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&r, &decoder, &input] { r = decode_text(decoder, input); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(Decoder, DecodeBytesMapsEveryStandIn) {
  // The 68 byte values that byte-level BPE does not show as themselves, in ascending order.
  for (char32_t cp = 0x100; cp <= 0x143; ++cp) {
    const char32_t byte = cp <= 0x120 ? cp - 0x100 : cp <= 0x142 ? 0x7F + (cp - 0x121) : 0xAD;
    EXPECT_EQ(decode_bytes(utf8(cp)), utf8(byte)) << "U+" << std::hex << uint32_t{cp};
    EXPECT_EQ(decode_bytes("a" + utf8(cp) + "\u0628"), "a" + utf8(byte) + "\u0628")
        << "U+" << std::hex << uint32_t{cp};
  }
}

TEST(Decoder, DecodeBytesLeavesOtherCharactersUnchanged) {
  std::vector<char32_t> others = {0xE000, 0xF8FF, 0xF0000, 0xFFFFD, 0x10FFFF, 0x1F600};
  for (char32_t cp = 0; cp < 0x3000; ++cp) {
    if (cp < 0x100 || cp > 0x143) others.push_back(cp);
  }
  for (const char32_t cp : others) {
    const std::string s = utf8(cp);
    EXPECT_EQ(decode_bytes(s), s) << "U+" << std::hex << uint32_t{cp};
  }
}

TEST(Decoder, DecodeBytesTable) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello\u0120world\u010A", "Hello world\n"},
      {"\u0100", std::string(1, '\0')},
      {"\u0121\u0141\u0142\u0143", "\x7F\u009F\u00A0\u00AD"},
      {"\u0144\u00A0\u00AD\u00E9", "\u0144\u00A0\u00AD\u00E9"},
      // The byte-to-character form of the UTF-8 bytes of U+0627 keeps its two characters.
      {"\u00D8\u00A7", "\u00D8\u00A7"},
      {"\u0627\u0644\u0120\uE000", "\u0627\u0644 \uE000"},
      // Bytes of ill-formed sequences are copied; a stand-in after them is still decoded.
      {"\xC4", "\xC4"},
      {"\xC4" "A", "\xC4" "A"},
      {"\xC4\xC4\x80", std::string("\xC4\0", 2)},
      {"\xE0\xA0\xC4\xA0", "\xE0\xA0 "},
      {"\x80\xC5\x83\xFF", "\x80\u00AD\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_bytes(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(Decoder, DecodeTextTable) {
  const Decoder decoder = Decoder::from_char_map(
      {{0xE000, "\u0628"}, {0xE001, "\u0627\u0644"}, {0xE002, "2"}, {0xF0000, "\u0643"}});
  ASSERT_EQ(decoder.trie().entries(), 4u);
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"\uE001\uE000", "\u0627\u0644\u0628"},
      {"\U000F0000\uE000", "\u0643\u0628"},
      // Spacing is repaired after the morphemes are back, whether the space was a U+0020 or a
      // byte stand-in.
      {"\uE000 \u064E", "\u0628\u064E"},
      {"\uE000\u0120\u064E", "\u0628\u064E"},
      {"1 \uE002", "12"},
      {"  \uE001 \uE000\u0120\u0120", "\u0627\u0644 \u0628"},
      // Unknown Private-Use-Area characters and Latin-1 characters pass through.
      {"\uE003\uE000", "\uE003\u0628"},
      {"\u00D8\u00A7", "\u00D8\u00A7"},
      // With a non-empty trie the replacement's output is made valid UTF-8.
      {"\xFF\uE000", "\uFFFD\u0628"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text(decoder, c.input), c.expected) << "input: " << c.input;
  }
}

TEST(Decoder, EmptyTrieStillDecodesBytesAndCleansSpacing) {
  const Decoder decoder = Decoder::from_char_map({});
  EXPECT_EQ(decoder.trie().entries(), 0u);
  EXPECT_EQ(decode_text(decoder, ""), "");
  EXPECT_EQ(decode_text(decoder, "\u0120\u0120ab\u0120\u0120cd\u0120\uE000\u0120"), "ab cd \uE000");
  EXPECT_EQ(decode_text(decoder, "\u0628\u0120\u064E"), "\u0628\u064E");
  // No replacement ran, so nothing converted the invalid byte.
  EXPECT_EQ(decode_text(decoder, "a\xFF"), "a\xFF");
}

TEST(Decoder, BytesAreDecodedBeforeMorphemes) {
  // U+0120 becomes a space first, and the space is then a key.
  const Decoder decoder = Decoder::from_char_map({{U' ', "X"}});
  EXPECT_EQ(decode_text(decoder, "a\u0120b"), "aXb");
}

TEST(Decoder, BuiltFromTriePrefersLongestKey) {
  const MorfMap inverse = {{"\uE000\uE001", "\u0643\u062A\u0628"}, {"\uE000", "\u0643"}};
  const Decoder decoder(build_morpheme_trie(inverse));
  EXPECT_EQ(decode_text(decoder, "\uE000\uE001\uE000"), "\u0643\u062A\u0628\u0643");
}

TEST(Decoder, FromCharMapLeavesOutNonScalarKeys) {
  // A surrogate would otherwise become the key ED A0 80, which only ill-formed text contains.
  const Decoder decoder =
      Decoder::from_char_map({{0xD800, "x"}, {0x110000, "y"}, {0xE000, "\u0628"}});
  EXPECT_EQ(decoder.trie().entries(), 1u);
  EXPECT_EQ(decode_text(decoder, "\xED\xA0\x80\uE000"), "\uFFFD\uFFFD\uFFFD\u0628");
}

}  // namespace
}  // namespace quarnelith
