// UTF-8 decoding and encoding, lossy conversion of byte strings to text, and the Unicode
// White_Space set used wherever the text core trims or collapses white space.
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnelith {

inline constexpr char32_t kReplacementChar = 0xFFFD;
// Returned by decode_utf8 for a byte that does not start a well-formed sequence.
inline constexpr char32_t kInvalidChar = 0xFFFFFFFF;

// Decodes the character at p (REQUIRES: p < end) and advances p past it. For an ill-formed
// sequence returns kInvalidChar and advances p past its maximal invalid subpart (at least 1 byte).
char32_t decode_utf8(const unsigned char*& p, const unsigned char* end) noexcept;

// Appends the UTF-8 encoding of cp (REQUIRES: a Unicode scalar value).
void append_utf8(std::string& out, char32_t cp);

// True when bytes is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Text from bytes: valid input unchanged; each maximal invalid subpart becomes one U+FFFD,
// as the Unicode Standard recommends.
std::string to_utf8_lossy(std::string_view bytes);

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t cp) noexcept;

// The text without leading and trailing White_Space characters (a view into text).
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace quarnelith
