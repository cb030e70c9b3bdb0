/*
 * Tests the encoding pipeline. Each test builds an encoder from a small morpheme map at the medium
 * normalization level, swaps in an EncoderConfig, and compares encode_full or encode_text output
 * with expected strings. The results show two roads. With any protect setting on, encode_text
 * takes the full road: a byte-length check, control-character stripping, then normalization and
 * morpheme replacement outside protected spans. With every protect setting off, the length limit
 * and stripping are skipped.
 */
#include "text/pipeline.hpp"

#include <gtest/gtest.h>

#include <string>

#include "text/encoder.hpp"
#include "text/normalizer.hpp"
#include "text_test_support.hpp"

namespace quarnelith {
namespace {

using test_support::u8;

const std::string kKitab = u8(U"\u0643\u062A\u0627\u0628");  // a morpheme key
const std::string kKitabCode = u8(U"\uE001");

// Building first and assigning config afterwards lets one map and level serve every config.
// Passing {} as map gives an encoder with no morphemes.
Encoder encoder_with(EncoderConfig config, const MorfMap& map = {{kKitab, kKitabCode}}) {
  Encoder encoder = build_encoder(map, NormalizationLevel::kMedium);
  encoder.config = config;
  return encoder;
}

// Turning on only protect_urls is enough to make encode_text take the full road.
EncoderConfig urls_on() {
  EncoderConfig config;
  config.protect_urls = true;
  return config;
}

TEST(Pipeline, StripControlCharsTable) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // C0 controls other than tab, LF and CR are dropped, along with DEL and C1 controls. NBSP and
  // format characters such as U+202A and U+200B are kept. In the last case the lone 0x85 byte is
  // not a decoded U+0085, so it stays.
  const Case cases[] = {
      {"", ""},
      {std::string("a\0b", 3), "ab"},
      {"a\x1B" "b\x7F" "c" + u8(U"\u0085\u009Fd\u00A0"), "abcd" + u8(U"\u00A0")},
      {"\t\n\r\x01\x1F", "\t\n\r"},
      {u8(U"\u202A\u2066\u200B\u0645"), u8(U"\u202A\u2066\u200B\u0645")},  // format chars stay
      {"\xC2" "a\x85", "\xC2" "a\x85"},                                     // ill-formed bytes stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_control_chars(c.text), c.expected) << "input: " << c.text;
  }
}

// Two beh letters are 4 UTF-8 bytes and pass a limit of 4. Three are 6 bytes and fail, and the
// message quotes 6 and 4.
TEST(Pipeline, LengthLimitCountsBytesAndFailsFirst) {
  EncoderConfig config = urls_on();
  config.max_length = 4;
  const Encoder encoder = encoder_with(config);
  const std::string two = u8(U"\u0628\u0628"), three = u8(U"\u0628\u0628\u0628");
  EXPECT_EQ(encode_full(encoder, two), two);
  const auto failed = encode_full(encoder, three);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Input length 6 exceeds maximum 4");
  // encode_text gives back the text as it came: not normalized, not encoded.
  EXPECT_EQ(encode_text(encoder, u8(U"\u0643\u062A\u0627\u0628\u064E")),
            u8(U"\u0643\u062A\u0627\u0628\u064E"));

  // A limit of 0 does not reject the empty input.
  config.max_length = 0;
  EXPECT_EQ(encode_full(encoder_with(config), ""), "");
}

// Outside the URL, kKitab followed by damma loses the mark and is encoded, and alef with hamza
// becomes plain alef. The URL, including its kKitab, comes out unchanged.
TEST(Pipeline, ProtectedUrlKeepsItsArabicWhileTheRestIsEncoded) {
  const std::string url = "http://example.com/" + kKitab + u8(U"/\u0623\u062D\u0645\u062F");
  const std::string text =
      kKitab + " " + url + " " + kKitab + u8(U"\u064F \u0623\u062D\u0645\u062F");
  const std::string expected =
      kKitabCode + " " + url + " " + kKitabCode + " " + u8(U"\u0627\u062D\u0645\u062F");
  EXPECT_EQ(encode_full(encoder_with(urls_on()), text), expected);
  EXPECT_EQ(encode_text(encoder_with(urls_on()), text), expected);
  // Without protection the URL's Arabic is normalized and encoded like the rest.
  EXPECT_EQ(encode_text(encoder_with({}), url),
            "http://example.com/" + kKitabCode + u8(U"/\u0627\u062D\u0645\u062F"));
}

// With a normalizer set, its rules run in place of the level's, so the dash is mapped but hamza is
// kept.
TEST(Pipeline, NormalizerReplacesNormalizationByLevelOutsideSpans) {
  NormalizerConfig normalizer_config;
  normalizer_config.normalize_dashes = true;  // U+2013 -> '-', which no level does
  Encoder encoder = encoder_with(urls_on());
  encoder.normalizer.emplace(normalizer_config);
  const std::string url = u8(U"http://ex.com/\u0623\u2013b");
  // Alef with hamza stays: the normalizer has no alef rule on, and the level is not used.
  EXPECT_EQ(encode_full(encoder, u8(U"\u0623\u2013") + kKitab + " " + url),
            u8(U"\u0623-") + kKitabCode + " " + url);
}

// By default NUL, ESC, DEL and U+0085 are removed. With strip_control_chars off, they all survive.
TEST(Pipeline, ControlCharactersFollowTheSetting) {
  const std::string text = std::string("a\0b", 3) + "\x1B\x7F" + u8(U"\u0085") + "\t\n\r" + kKitab;
  EXPECT_EQ(encode_full(encoder_with(urls_on()), text), "ab\t\n\r" + kKitabCode);
  EncoderConfig keep = urls_on();
  keep.strip_control_chars = false;
  EXPECT_EQ(encode_full(encoder_with(keep), text),
            std::string("a\0b", 3) + "\x1B\x7F" + u8(U"\u0085") + "\t\n\r" + kKitabCode);
}

// With preserve_emoji, the key alef+grin never matches. With it off, that key replaces the text
// with "never".
TEST(Pipeline, PreserveEmojiKeepsEmojiOutOfReplacement) {
  EncoderConfig config = urls_on();
  config.preserve_emoji = true;
  const std::string grin = u8(U"\U0001F600");
  const std::string alef = u8(U"\u0627");
  const MorfMap map = {{kKitab, kKitabCode}, {alef + grin, "never"}};
  EXPECT_EQ(encode_full(encoder_with(config, map), kKitab + grin + kKitab + " " + alef + grin),
            kKitabCode + grin + kKitabCode + " " + alef + grin);
  config.preserve_emoji = false;
  EXPECT_EQ(encode_full(encoder_with(config, map), alef + grin), "never");
  // With no morphemes the output is the normalized text, emoji untouched.
  config.preserve_emoji = true;
  EXPECT_EQ(encode_full(encoder_with(config, {}), u8(U"\u0623\u064E") + grin + " http://x"),
            alef + grin + " http://x");
}

// Neither the 1-byte limit nor the \x01 takes effect here, yet kKitab is still encoded.
TEST(Pipeline, DefaultConfigNeverTakesTheFullRoad) {
  EncoderConfig config;  // every protect setting off
  config.max_length = 1;
  const std::string text = "a\x01" + kKitab + " http://x";
  EXPECT_EQ(encode_text(encoder_with(config), text), "a\x01" + kKitabCode + " http://x");
}

// Removal of the \x01 shows that each protect flag on its own selects the full road.
TEST(Pipeline, EveryProtectSettingSelectsTheFullRoad) {
  for (int setting = 0; setting < 3; ++setting) {
    EncoderConfig config;
    config.protect_urls = setting == 0;
    config.protect_emails = setting == 1;
    config.protect_paths = setting == 2;
    EXPECT_EQ(encode_text(encoder_with(config), "a\x01" "b"), "ab") << "setting " << setting;
  }
}

}  // namespace
}  // namespace quarnelith
