// The encode side of the text core: the character tests, normalization by level, and (with the
// codec) morpheme encoding. All functions are pure and safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace quarnelith
