/*
 * Tests sealing and opening a morpheme map. seal_morf_map writes the map as compact JSON and
 * encrypts it under the key from derive_morf_map_key with a fresh random nonce. It returns the
 * nonce, the ciphertext and a SHA-256 checksum of the ciphertext, and open_morf_map takes those
 * three back as strings to return the map or a crypto error. The tests pin the exact sizes, the
 * order in which opening checks checksum, nonce length and decryption, and the JSON parsing rules.
 * raw_seal from the support header builds plaintexts the sealer itself never writes.
 */
#include "storage/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "storage_test_support.hpp"

namespace quarnelith {
namespace {

using testing::as_string;
using testing::raw_open;
using testing::raw_seal;
using testing::test_nonce;

// The display text of an opening's error, or "ok" with the entry count.
std::string open_outcome(std::string_view nonce, std::string_view ciphertext,
                         std::string_view checksum) {
  // Every failure path also asserts the kCrypto kind, so each table row checks the kind as well as
  // the text.
  auto map = open_morf_map(nonce, ciphertext, checksum);
  if (!map) {
    EXPECT_EQ(map.error().kind(), ErrorKind::kCrypto);
    return map.error().text();
  }
  return "ok " + std::to_string(map->size());
}

// Opens a hand-made plaintext sealed under a fixed nonce with its correct checksum.
Result<MorfMap> open_plaintext(std::string_view plaintext) {
  // The checksum is taken over the sealed bytes, so the checksum and decryption steps pass and
  // only the JSON rules decide the result.
  const Nonce nonce = test_nonce();
  const std::string sealed = raw_seal(plaintext, nonce);
  return open_morf_map(as_string(nonce), sealed, as_string(sha256(sealed)));
}

// Display text is the kind prefix "Crypto error: " followed by the message, as
// DecryptionFailedText shows.
constexpr const char* kChecksumMismatch = "Crypto error: Checksum mismatch - file may be corrupted";
constexpr const char* kDecryptionFailed =
    "Crypto error: Decryption failed - invalid file or wrong library version";

TEST(MapKey, IsTheSameInEveryCall) {
  // Two derivations must give equal keys, since a map sealed in one call is opened with a key
  // derived again in another.
  const MapKey first = derive_morf_map_key();
  EXPECT_EQ(derive_morf_map_key(), first);
  EXPECT_NE(first, MapKey{}) << "the key is a digest, not zeros";
}

TEST(Nonce, ComesFromTheRandomSourceSoSealingsInOneInstantDiffer) {
  std::set<Nonce> seen;
  // A repeat anywhere in 1000 draws fails with its draw number, so nonces cannot come from a clock
  // or a counter that restarts.
  for (int i = 0; i < 1000; ++i) {
    auto nonce = generate_nonce();
    ASSERT_TRUE(nonce);
    EXPECT_TRUE(seen.insert(*nonce).second) << "nonce repeated after " << i << " draws";
  }
}

TEST(Seal, PlaintextIsCompactJsonAndSizesFollowIt) {
  struct Case {
    MorfMap map;
    std::string plaintext;
  };
  const Case cases[] = {
      {{}, "{}"},
      {{{"a", "b"}}, R"({"a":"b"})"},
      {{{"", ""}}, R"({"":""})"},
      // Quotation mark, reverse solidus, the short escapes, other controls as \u00xx in lower
      // case; DEL and non-ASCII as raw UTF-8.
      {{{"q\"\\/\b\t\n\f\r", std::string("\x01\x1f\x7f\0", 4)}},
       "{\"q\\\"\\\\/\\b\\t\\n\\f\\r\":\"\\u0001\\u001f\x7f\\u0000\"}"},
      {{{"\u0627\u0644", "\U000F0000"}}, "{\"\u0627\u0644\":\"\U000F0000\"}"},
  };
  for (const auto& c : cases) {
    auto sealed = seal_morf_map(c.map);
    ASSERT_TRUE(sealed) << sealed.error().text();
    // The ciphertext is the plaintext length plus the 16-byte GCM tag, e.g. {"a":"b"} is 9 bytes
    // and seals to 25.
    EXPECT_EQ(sealed->ciphertext.size(), c.plaintext.size() + 16) << c.plaintext;
    EXPECT_EQ(sealed->checksum, sha256(sealed->ciphertext)) << c.plaintext;
    // raw_open checks the exact JSON bytes, and open_morf_map then checks that they parse back to
    // the same map.
    EXPECT_EQ(raw_open(sealed->ciphertext, sealed->nonce), c.plaintext);
    auto opened = open_morf_map(as_string(sealed->nonce), sealed->ciphertext,
                                as_string(sealed->checksum));
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(*opened, c.map) << c.plaintext;
  }
  // The two sizes callers see most: an empty map and {"a":"b"}.
  EXPECT_EQ(seal_morf_map({})->ciphertext.size(), 18u);
  EXPECT_EQ(seal_morf_map({{"a", "b"}})->ciphertext.size(), 25u);
}

TEST(Seal, LargeMapRoundTrips) {
  // 5000 entries give a plaintext far larger than the table cases, and generated_map yields the
  // same map for the same count.
  const MorfMap map = testing::generated_map(5000);
  auto sealed = seal_morf_map(map);
  ASSERT_TRUE(sealed);
  auto opened =
      open_morf_map(as_string(sealed->nonce), sealed->ciphertext, as_string(sealed->checksum));
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, map);
}

TEST(Seal, TwoSealingsOfOneMapDifferAndBothOpen) {
  const MorfMap map{{"\u0643\u062a\u0628", "\uE000"}, {"x", "y"}};
  auto first = seal_morf_map(map);
  auto second = seal_morf_map(map);
  ASSERT_TRUE(first && second);
  // The same map sealed twice must differ in nonce and therefore in ciphertext, yet each sealing
  // opens with its own nonce.
  EXPECT_NE(first->nonce, second->nonce);
  EXPECT_NE(first->ciphertext, second->ciphertext);
  for (const auto* s : {&*first, &*second}) {
    auto opened = open_morf_map(as_string(s->nonce), s->ciphertext, as_string(s->checksum));
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(*opened, map);
  }
}

TEST(Open, AnyChangedByteIsCaughtByTheChecksumBeforeDecryption) {
  auto sealed = seal_morf_map({{"a", "b"}});
  ASSERT_TRUE(sealed);
  const std::string nonce = as_string(sealed->nonce);
  const std::string checksum = as_string(sealed->checksum);
  // The masks flip the lowest bit, the highest bit and all bits of one byte. Every change in the
  // ciphertext or the stored checksum must report a mismatch, never the decryption error, which
  // shows the digest is compared before decryption is tried.
  for (const unsigned char mask : {0x01, 0x80, 0xFF}) {
    for (size_t i = 0; i < sealed->ciphertext.size(); ++i) {
      std::string changed = sealed->ciphertext;
      changed[i] = static_cast<char>(changed[i] ^ mask);
      EXPECT_EQ(open_outcome(nonce, changed, checksum), kChecksumMismatch)
          << "ciphertext byte " << i;
    }
    for (size_t i = 0; i < checksum.size(); ++i) {
      std::string changed = checksum;
      changed[i] = static_cast<char>(changed[i] ^ mask);
      EXPECT_EQ(open_outcome(nonce, sealed->ciphertext, changed), kChecksumMismatch)
          << "checksum byte " << i;
    }
  }
}

TEST(Open, ErrorsComeInStepOrder) {
  auto sealed = seal_morf_map({{"a", "b"}});
  ASSERT_TRUE(sealed);
  const std::string nonce = as_string(sealed->nonce);
  const std::string ct = sealed->ciphertext;
  const std::string sum = as_string(sealed->checksum);
  // A well-formed 12-byte nonce unlike the sealing one, so only the GCM tag check can reject it.
  const std::string other_nonce = as_string(test_nonce(99));
  // 15 bytes is shorter than the 16-byte tag, and its own checksum is supplied so that the failure
  // comes from decryption.
  const std::string short_ct = ct.substr(0, 15);
  const std::string empty_sum = as_string(sha256(""));
  struct Case {
    const char* what;
    std::string nonce, ciphertext, checksum, expected;
  };
  // Checksum comes first: a 31-byte, 33-byte or empty checksum never matches. The empty nonce with
  // a wrong checksum reports the checksum, and the empty nonce with an empty ciphertext reports
  // the nonce, so length is judged only inside decryption. "tag alone" is the last 16 of the 25
  // bytes, which fail to verify on their own.
  const Case cases[] = {
      {"valid", nonce, ct, sum, "ok 1"},
      {"checksum of 31 bytes", nonce, ct, sum.substr(0, 31), kChecksumMismatch},
      {"checksum of 33 bytes", nonce, ct, sum + '\0', kChecksumMismatch},
      {"no checksum", nonce, ct, "", kChecksumMismatch},
      {"other nonce", other_nonce, ct, sum, kDecryptionFailed},
      {"15 bytes of ciphertext", nonce, short_ct, as_string(sha256(short_ct)), kDecryptionFailed},
      {"no ciphertext", nonce, "", empty_sum, kDecryptionFailed},
      {"tag alone", nonce, ct.substr(9), as_string(sha256(ct.substr(9))), kDecryptionFailed},
      {"nonce of 8 bytes", nonce.substr(0, 8), ct, sum,
       "Crypto error: Invalid IV: expected 12 bytes, got 8"},
      {"nonce of 16 bytes", nonce + "abcd", ct, sum,
       "Crypto error: Invalid IV: expected 12 bytes, got 16"},
      {"no nonce", "", ct, sum, "Crypto error: Invalid IV: expected 12 bytes, got 0"},
      {"bad nonce length and bad checksum", "", ct, empty_sum, kChecksumMismatch},
      {"bad nonce length and short ciphertext", "", "", empty_sum,
       "Crypto error: Invalid IV: expected 12 bytes, got 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_outcome(c.nonce, c.ciphertext, c.checksum), c.expected) << c.what;
  }
}

TEST(Open, PlaintextRules) {
  struct Case {
    std::string plaintext;
    std::string expected;  // "ok N" or the error's display text
  };
  const std::string bad = "Crypto error: Invalid morf map format: ";
  // White space around the object is accepted, and a duplicate key keeps one entry. Anything after
  // the object is an error whose column names its first extra byte: {"a":"b"} is 9 bytes, so x
  // sits at column 10. Empty input reports column 0 and three spaces column 3. A byte-order mark
  // and U+00A0 are not skipped as white space.
  const Case cases[] = {
      {R"({"a":"b"})", "ok 1"},
      {"{\"a\":\"b\"}  \n\r\n\t ", "ok 1"},
      {" \n{ \"a\" : \"b\" }", "ok 1"},
      {R"({"x":"1","x":"2"})", "ok 1"},
      {R"({"a":"b"}x)", bad + "trailing characters at line 1 column 10"},
      {"{\"a\":\"b\"} \n x", bad + "trailing characters at line 2 column 2"},
      {std::string("{\"a\":\"b\"}\0", 10), bad + "trailing characters at line 1 column 10"},
      // Unicode white space that JSON does not allow.
      {"{\"a\":\"b\"}\u00a0", bad + "trailing characters at line 1 column 10"},
      {"{\"a\":\"b\"}{}", bad + "trailing characters at line 1 column 10"},
      {"", bad + "EOF while parsing a value at line 1 column 0"},
      {"   ", bad + "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", bad + "expected value at line 1 column 1"},
      {R"({"a":"b")", bad + "EOF while parsing an object at line 1 column 8"},
      {R"({"a":1})", bad + "invalid type: integer `1`, expected a string at line 1 column 6"},
      {"[]", bad + "invalid type: sequence, expected a map at line 1 column 0"},
      {"{\"a\":\"\xFF\"}", bad + "invalid unicode code point at line 1 column 8"},
  };
  for (const auto& c : cases) {
    auto map = open_plaintext(c.plaintext);
    const std::string got = map ? "ok " + std::to_string(map->size()) : map.error().text();
    EXPECT_EQ(got, c.expected) << "plaintext: " << c.plaintext;
  }
  // The table only counts one entry, and this checks that the later value "2" is the one kept.
  auto dup = open_plaintext(R"({"x":"1","x":"2"})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(*dup, (MorfMap{{"x", "2"}}));
}

TEST(Open, DecryptionFailedText) {
  // 57 is the message length without the kind prefix that text() adds.
  EXPECT_EQ(decryption_failed(), "Decryption failed - invalid file or wrong library version");
  EXPECT_EQ(decryption_failed().size(), 57u);
  // invalid_morf_map_format puts "Invalid morf map format: " before the parser's message and sets
  // the crypto kind.
  const CoreError e = invalid_morf_map_format("expected value at line 1 column 1");
  EXPECT_EQ(e.kind(), ErrorKind::kCrypto);
  EXPECT_EQ(e.text(), "Crypto error: Invalid morf map format: expected value at line 1 column 1");
}

}  // namespace
}  // namespace quarnelith
