// The encode side of the text core: the character tests, normalization by level, and (with the
// codec) morpheme encoding. All functions are pure and safe to call from any thread.
#pragma once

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

// Drops harakat (U+064B..U+0652, U+0670), tatweel and the invisible format characters, maps the
// alef forms, alef maqsura and Arabic-Indic digits, then the letters of the level. Nothing else
// changes: no white space is collapsed or trimmed. Cannot fail.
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

// Normalizes, then replaces morphemes when the trie has entries. An empty text gives "".
// When a protect setting is on, encode_full instead, and on its failure the text unchanged.
// REQUIRES: text is valid UTF-8 (every str from Python is); the result then is too.
std::string encode_text(const Encoder& encoder, std::string_view text);
// The same into `out`, with `scratch` for the normalized text; both reuse their capacity.
void encode_text_into(const Encoder& encoder, std::string_view text, std::string& scratch,
                      std::string& out);

}  // namespace quarnelith
