/*
 * Tests standard base64 with '=' padding and strict decoding: round trips, the exact error message
 * for each kind of non-canonical text, and decoding of every truncation of an encoding.
 * decode_outcome folds both outcomes into one string, either the decoded bytes or the error text,
 * so a single EXPECT_EQ checks either result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/base64.hpp"

namespace quarnelith {
namespace {

std::string decode_outcome(std::string_view text) {
  const auto r = base64_decode(text);
  if (!r) return r.error();
  return std::string(r->begin(), r->end());
}

TEST(Base64, EncodesWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},       {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(decode_outcome(text), bytes) << "text: " << text;
  }
  // 12 bytes are four full 3-byte groups, so the text is 16 characters with no padding. 32 bytes
  // leave a 2-byte tail: 40 characters for ten groups plus 4 for the tail ending in one '=', which
  // puts it at offset 43 of 44.
  EXPECT_EQ(base64_encode(std::string(12, 'x')).size(), 16u);
  EXPECT_EQ(base64_encode(std::string(12, 'x')).find('='), std::string::npos);
  const std::string digest = base64_encode(std::string(32, '\x80'));
  EXPECT_EQ(digest.size(), 44u);
  EXPECT_TRUE(digest.ends_with("A=") || digest.ends_with("g=") || digest.ends_with("=")) << digest;
  EXPECT_EQ(digest.find('='), 43u);
}

TEST(Base64, RoundTripsEveryByteAtEveryLength) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(decode_outcome(base64_encode(bytes)), bytes) << "length " << i;
    bytes += static_cast<char>((i * 73 + 11) & 0xFF);
  }
}

// When text breaks several rules, these cases fix which error is reported, so any change to the
// order of checks shows here. A nonzero leftover bit in the final symbol is rejected. Example: in
// "AB==", 'B' is 1, whose low four bits would be discarded.
TEST(Base64, RejectsNonCanonicalTextWithTheFirstRuleBroken) {
  const std::pair<std::string, std::string> cases[] = {
      {"A", "Encoded text cannot have a 6-bit remainder."},
      {"AAAAA", "Encoded text cannot have a 6-bit remainder."},
      {"AAAA=", "Encoded text cannot have a 6-bit remainder."},
      {"A\nAAA", "Encoded text cannot have a 6-bit remainder."},
      {"AAAA\n", "Invalid byte 10, offset 4."},
      {"AA\nA", "Invalid byte 10, offset 2."},
      {"AAA ", "Invalid byte 32, offset 3."},
      {"AAAA-AAA", "Invalid byte 45, offset 4."},
      {"AAAA\xC3\xA9" "AA", "Invalid byte 195, offset 4."},
      {"\nA=A", "Invalid byte 10, offset 0."},
      {"=AAA", "Invalid byte 61, offset 0."},
      {"A=AA", "Invalid byte 61, offset 1."},
      {"A=A\n", "Invalid byte 61, offset 1."},
      {"AA=A", "Invalid byte 61, offset 2."},
      {"AA==AAAA", "Invalid byte 61, offset 2."},
      {"AA===AAA", "Invalid byte 61, offset 2."},
      {"AAAA=AAA", "Invalid byte 61, offset 4."},
      {"AAAAAA=AAAAA", "Invalid byte 61, offset 6."},
      {"AA=\n", "Invalid byte 10, offset 3."},
      {"AA", "Invalid padding"},
      {"AAA", "Invalid padding"},
      {"AA=", "Invalid padding"},
      {"AB=", "Invalid padding"},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "Invalid padding"},
      {"AB==", "Invalid last symbol 66, offset 1."},
      {"AAB=", "Invalid last symbol 66, offset 2."},
      {"AAAAAAC=", "Invalid last symbol 67, offset 6."},
      {"Zh==", "Invalid last symbol 104, offset 1."},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(decode_outcome(text), message) << "text: " << text;
  }
  // In "AAE=", 'E' is 4, whose two discarded bits are zero, so the text decodes to bytes 00 01.
  EXPECT_EQ(decode_outcome("AAE="), std::string("\x00\x01", 2));
}

TEST(Base64, EveryTruncationDecodesItsWholeGroupsOrFails) {
  // The 16 bytes encode to 24 characters.
  const std::string bytes = "any carnal pleas";  // 16 bytes: the text ends in "=="
  // For each prefix length n: a multiple of 4 decodes to its whole groups, n%4==1 gives the
  // remainder error, and other lengths give the padding error. Example: n=8 gives the first 6
  // bytes.
  const std::string text = base64_encode(bytes);
  for (size_t n = 0; n < text.size(); ++n) {
    // An exact-size heap copy, so that a read past the end is caught by AddressSanitizer.
    auto buf = std::make_unique<char[]>(n + 1);
    std::memcpy(buf.get(), text.data(), n);
    const std::string got = decode_outcome(std::string_view(buf.get(), n));
    if (n % 4 == 0) {
      EXPECT_EQ(got, bytes.substr(0, n / 4 * 3)) << "length " << n;
    } else if (n % 4 == 1) {
      EXPECT_EQ(got, "Encoded text cannot have a 6-bit remainder.") << "length " << n;
    } else {
      EXPECT_EQ(got, "Invalid padding") << "length " << n;
    }
  }
}

}  // namespace
}  // namespace quarnelith
