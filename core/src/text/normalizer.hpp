// The flag-driven normalizer: a Unicode normalization form, per-character rules chosen by a
// NormalizerConfig, and a white-space step. A Normalizer is built once and then only read, so
// one instance serves any number of threads without locks. Every function here takes UTF-8 text,
// returns a new string and cannot fail.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarnelith {

enum class UnicodeForm : uint8_t {
  kNone = 0,  // text unchanged
  kNfc = 1,   // Normalization Form C
  kNfkc = 2,  // Normalization Form KC
};

enum class WhitespaceMode : uint8_t {
  kKeep = 0,
  kCollapse = 1,              // collapse_whitespace
  kCollapseKeepNewlines = 2,  // collapse_whitespace_keep_newlines
};

enum class ZeroWidthMode : uint8_t {
  kRemove = 0,   // the zero-width set is deleted
  kKeepZwj = 1,  // U+200D is kept, the rest of the set deleted
  kKeep = 2,
};

enum class ControlCharMode : uint8_t {
  kKeep = 0,
  kRemove = 1,
  kSpace = 2,  // each control character becomes one U+0020
};

// Which rules normalize_chars applies and which form and white-space steps normalize_with_config
// adds. The rule letters are those of normalize_chars below.
struct NormalizerConfig {
  bool normalize_alef = false;               // e: U+0623 U+0625 U+0622 U+0671 -> U+0627
  bool normalize_taa_marbouta = false;       // f: U+0629 -> U+0647
  bool normalize_alef_maqsura = false;       // g: U+0649 -> U+064A
  bool strip_diacritics = false;             // d: U+064B..U+0656 and U+0670 deleted
  bool remove_tatweel = false;               // c: U+0640 deleted
  bool normalize_digits = false;             // h: U+0660..U+0669 -> ASCII digits
  bool normalize_quotes = false;             // i: apostrophe-like marks -> U+0027
  bool normalize_dashes = false;             // j: hyphens and dashes -> U+002D
  bool normalize_decimal_separator = false;  // k: U+066B -> U+002E
  UnicodeForm unicode_form = UnicodeForm::kNone;
  WhitespaceMode whitespace = WhitespaceMode::kKeep;
  ZeroWidthMode zero_width = ZeroWidthMode::kRemove;     // a
  ControlCharMode control_chars = ControlCharMode::kKeep;  // b
};

// From one character to one character; only ever looked up.
using CharMap = std::unordered_map<char32_t, char32_t>;

class Normalizer {
 public:
  // Copies config and builds the four maps, whatever the settings (the settings decide only
  // whether normalize_chars consults a map), and the per-character table normalize_chars runs
  // on. Cannot fail.
  explicit Normalizer(const NormalizerConfig& config);

  const NormalizerConfig& config() const { return config_; }
  const CharMap& alef_map() const { return alef_map_; }    // alef variants -> U+0627
  const CharMap& digit_map() const { return digit_map_; }  // U+0660 + d -> '0' + d
  const CharMap& quote_map() const { return quote_map_; }  // apostrophe-like marks -> U+0027
  const CharMap& dash_map() const { return dash_map_; }    // hyphens and dashes -> U+002D

 private:
  friend void normalize_chars_into(const Normalizer& normalizer, std::string_view text,
                                   std::string& out);

  NormalizerConfig config_;
  CharMap alef_map_;
  CharMap digit_map_;
  CharMap quote_map_;
  CharMap dash_map_;

  // The outcome of every character below U+10000 under the rules (no rule touches the others):
  // actions_[page_of_[cp >> 8] * 256 + (cp & 0xFF)]. Page 0 is all kCopy and is shared by
  // every block no rule touches, so the table is a few KiB.
  std::array<uint8_t, 256> page_of_{};
  std::vector<uint32_t> actions_;
  // True for the bytes that begin a character some rule changes; runs of other bytes are copied
  // whole.
  std::array<bool, 256> trigger_{};
  // The output of every character below U+0800 (ASCII and the two-byte forms, Arabic included):
  // up to two bytes, written whole and kept for `size` bytes, so the common characters cost one
  // lookup and no decoding of their outcome.
  struct ShortOutput {
    char bytes[2];
    uint8_t size;
  };
  std::vector<ShortOutput> short_output_;
};

// apply_unicode_form, then normalize_chars, then the step the whitespace setting selects.
std::string normalize_with_config(const Normalizer& normalizer, std::string_view text);

// The text in the configured form: a copy (none), NFC or NFKC as UAX #15 defines them, with the
// Unicode data of the utf8proc library. Unassigned code points, noncharacters and private-use
// characters are kept as they are. Text that is not valid UTF-8 is normalized after each
// ill-formed sequence has become U+FFFD.
std::string apply_unicode_form(const Normalizer& normalizer, std::string_view text);

// The per-character rules, in this order, the first that applies deciding the character's
// outcome; no rule looks at neighbours, and a replacement is not examined again:
//  a. zero-width set (U+200B..U+200F, U+2060..U+2064, U+FEFF), by zero_width;
//  b. control set (U+0000..U+001F but TAB LF CR, U+007F..U+009F, U+202A..U+202E,
//     U+2066..U+2069), by control_chars;
//  c-k. the boolean settings, as NormalizerConfig lists them;
//  l. everything else is copied.
// Bytes of ill-formed sequences are copied unchanged.
std::string normalize_chars(const Normalizer& normalizer, std::string_view text);
// The same into out, whose content is replaced and whose capacity is reused.
// REQUIRES: out does not alias text.
void normalize_chars_into(const Normalizer& normalizer, std::string_view text, std::string& out);

// Each maximal run of White_Space characters, line breaks included, becomes one U+0020; then the
// white space at both ends is removed.
std::string collapse_whitespace(std::string_view text);

// CR LF becomes LF; each run of White_Space characters other than LF (a lone CR included)
// becomes one U+0020, LF ending a run and kept; then the white space at both ends, LF included,
// is removed. Blank lines stay.
std::string collapse_whitespace_keep_newlines(std::string_view text);

}  // namespace quarnelith
