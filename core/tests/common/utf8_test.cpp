#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quarnelith {
namespace {

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  // The examples of the Unicode Standard's "U+FFFD substitution of maximal subparts".
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", ""},
      {"abc \xD8\xA7", "abc \xD8\xA7"},
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xC0\xAF", R + R},                      // overlong lead bytes are each invalid
      {"\xE0\x80\x80", R + R + R},              // E0 needs A0..BF next
      {"\xED\xA0\x80", R + R + R},              // surrogates
      {"\xF4\x90\x80\x80", R + R + R + R},      // beyond U+10FFFF
      {"\xF0\x9F\x98", R},                      // truncated at end
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_utf8_lossy(c.in), c.out) << "input: " << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << "input: " << c.in;
  }
}

TEST(Utf8, AppendRoundTripsEveryScalarClass) {
  for (char32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s;
    append_utf8(s, cp);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    EXPECT_EQ(decode_utf8(p, p + s.size()), cp);
    EXPECT_EQ(reinterpret_cast<const char*>(p), s.data() + s.size());
  }
}

TEST(Utf8, TrimWhiteSpaceUsesUnicodeSet) {
  EXPECT_EQ(trim_white_space("\t\n\v\f\r \xC2\x85\xC2\xA0" "a b" "\xE3\x80\x80\xE2\x80\xAF"), "a b");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // U+200B is not White_Space
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space("\x80 "), "\x80");  // an invalid byte is not white space
}

TEST(Utf8, HoldsSurrogateAtEveryPositionAndLength) {
  // Every length up to 150 units and every position, in both unit widths: the 16-bit test reads
  // windows of 64 units in blocks of eight, clamping the last window's blocks to the end, so
  // short texts, block and window edges and the clamped tail are all covered. The bounds of the
  // range and its neighbours too.
  for (const uint32_t bad : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu}) {
    for (size_t n = 0; n <= 150; ++n) {
      std::vector<uint16_t> narrow(n, 0x0627);
      std::vector<uint32_t> wide(n, 0x1F600);
      EXPECT_FALSE(holds_surrogate(std::span<const uint16_t>(narrow))) << n;
      EXPECT_FALSE(holds_surrogate(std::span<const uint32_t>(wide))) << n;
      for (size_t at = 0; at < n; ++at) {
        narrow[at] = static_cast<uint16_t>(bad);
        wide[at] = bad;
        EXPECT_TRUE(holds_surrogate(std::span<const uint16_t>(narrow))) << n << " at " << at;
        EXPECT_TRUE(holds_surrogate(std::span<const uint32_t>(wide))) << n << " at " << at;
        narrow[at] = 0x0627;
        wide[at] = 0x1F600;
      }
    }
  }
  const std::vector<uint16_t> neighbours = {0xD7FF, 0xE000, 0xFFFF, 0, 0xD7FF, 0xE000, 0x1B, 0xF8FF, 0x6C0};
  EXPECT_FALSE(holds_surrogate(std::span<const uint16_t>(neighbours)));
  const std::vector<uint32_t> wide_neighbours = {0xD7FF, 0xE000, 0x1D800, 0x10D800, 0x10FFFF};
  EXPECT_FALSE(holds_surrogate(std::span<const uint32_t>(wide_neighbours)));
}

}  // namespace
}  // namespace quarnelith
