// The encode side of the text core: the character tests, normalization by level, and (with the
// codec) morpheme encoding. All functions are pure and safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/morf_map.hpp"
#include "text/normalizer.hpp"
#include "text/trie.hpp"

namespace quarnelith {

enum class NormalizationLevel : uint8_t {
  kLight = 0,       // diacritics, tatweel, invisible marks, alef forms, alef maqsura, digits
  kMedium = 1,      // light, plus hamza carriers and alef wasla
  kAggressive = 2,  // medium, plus taa marbouta
};

// True for U+0600..U+06FF, U+0750..U+077F, U+08A0..U+08FF, U+FB50..U+FDFF, U+FE70..U+FEFF.
bool is_arabic(char32_t ch) noexcept;

// True for the two Private-Use-Area ranges: U+E000..U+F8FF and U+F0000..U+FFFFD.
bool is_pua(char32_t ch) noexcept;

// The rules of normalization by level as data. The UTF-8 loop of normalize_by_level and the
// binding's loop over CPython's str storage both read this one table, so they cannot differ.
namespace detail {

// What normalization makes of U+0600 + i at a level: the character it becomes (itself when it
// stays, always below U+0800), or 0 when it is dropped. No character of the block becomes U+0000.
using ArabicOutput = std::array<uint16_t, 256>;

constexpr ArabicOutput make_arabic_output(NormalizationLevel level) {
  ArabicOutput t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>(0x0600 + i);
  for (int c = 0x4B; c <= 0x52; ++c) t[c] = 0;  // harakat
  t[0x70] = 0;                                   // superscript alef
  t[0x40] = 0;                                   // tatweel
  t[0x23] = t[0x25] = t[0x22] = 0x0627;          // alef forms
  t[0x49] = 0x064A;                              // alef maqsura -> yeh
  for (int d = 0; d < 10; ++d) t[0x60 + d] = static_cast<uint16_t>('0' + d);
  if (level != NormalizationLevel::kLight) {
    t[0x24] = 0x0648;  // waw with hamza -> waw
    t[0x26] = 0x064A;  // yeh with hamza -> yeh
    t[0x71] = 0x0627;  // alef wasla -> alef
  }
  if (level == NormalizationLevel::kAggressive) t[0x29] = 0x0647;  // teh marbuta -> heh
  return t;
}

// Indexed by NormalizationLevel.
inline constexpr ArabicOutput kArabicOutput[3] = {
    make_arabic_output(NormalizationLevel::kLight), make_arabic_output(NormalizationLevel::kMedium),
    make_arabic_output(NormalizationLevel::kAggressive)};

// The invisible format characters dropped at every level: U+200B..U+200D, U+202A..U+202E,
// U+2066..U+2069 and U+FEFF. Outside U+0600..U+06FF nothing else changes.
constexpr bool is_dropped_format(char32_t cp) noexcept {
  return (cp >= 0x200B && cp <= 0x200D) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

}  // namespace detail

// Drops harakat (U+064B..U+0652, U+0670), tatweel and the invisible format characters, maps the
// alef forms, alef maqsura and Arabic-Indic digits, then the letters of the level. Nothing else
// changes: no white space is collapsed or trimmed; bytes of an ill-formed sequence are copied.
// Cannot fail.
std::string normalize_by_level(std::string_view text, NormalizationLevel level);
// The same into `out`, whose content is replaced and whose capacity is reused (batch workers
// keep one per thread instead of allocating per text).
void normalize_by_level_into(std::string_view text, NormalizationLevel level, std::string& out);

// Encoder settings. Every encoder the system builds uses these defaults; the span-protection and
// emoji settings belong to the full pipeline, which only a protect flag selects.
struct EncoderConfig {
  std::optional<size_t> max_length;  // full pipeline: longer texts (in bytes) fail
  bool preserve_emoji = false;       // full pipeline: emoji clusters are not replaced
  bool protect_urls = false;
  bool protect_emails = false;
  bool protect_paths = false;
  bool strip_control_chars = true;   // full pipeline: control characters dropped first
};

// The morpheme trie of an encoder: morpheme -> Private-Use-Area string.
struct MorphemeEncoder {
  MorphemeTrie trie;
};

// The encode side: normalization (by `normalizer` when present, else at `level`), then
// longest-match morpheme replacement. Immutable once built; safe to share between threads.
struct Encoder {
  EncoderConfig config;
  std::optional<Normalizer> normalizer;  // replaces normalize_by_level; no builder sets it
  MorphemeEncoder morphemes;
  NormalizationLevel level = NormalizationLevel::kMedium;
};

// An encoder with the default config and no normalizer whose trie holds every entry of map.
Encoder build_encoder(const MorfMap& map, NormalizationLevel level);
// The same around a trie built already (morpheme -> Private-Use-Area string).
Encoder build_encoder(MorphemeTrie trie, NormalizationLevel level);

// The encoder's normalization alone: normalize_with_config when it holds a normalizer, else
// normalize_by_level at its level.
std::string normalize_text(const Encoder& encoder, std::string_view text);
// The same into `out` (content replaced; its capacity is reused on the by-level road).
void normalize_text_into(const Encoder& encoder, std::string_view text, std::string& out);

// True when encode_text is normalize_by_level at the encoder's level followed by
// encode_normalized_into: the encoder has no normalizer and no protect setting (every encoder
// built from Python). A caller may then normalize by itself, by the same rules.
bool encodes_by_level(const Encoder& encoder) noexcept;

// The rest of encode_text after normalization: the trie's replacement when it has entries, else
// a copy. REQUIRES: normalized is valid UTF-8 and does not alias out.
void encode_normalized_into(const Encoder& encoder, std::string_view normalized,
                            std::string& out);

// Normalizes, then replaces morphemes when the trie has entries. An empty text gives "".
// When a protect setting is on, encode_full instead, and on its failure the text unchanged.
// REQUIRES: text is valid UTF-8 (every str from Python is); the result then is too.
std::string encode_text(const Encoder& encoder, std::string_view text);
// The same into `out`, with `scratch` for the normalized text; both reuse their capacity.
void encode_text_into(const Encoder& encoder, std::string_view text, std::string& scratch,
                      std::string& out);

}  // namespace quarnelith
