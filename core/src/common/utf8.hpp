// UTF-8 decoding and encoding, lossy conversion of byte strings to text, and the Unicode
// White_Space set used wherever the text core trims or collapses white space.
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarnelith {

inline constexpr char32_t kReplacementChar = 0xFFFD;
// Returned by decode_utf8 for a byte that does not start a well-formed sequence.
inline constexpr char32_t kInvalidChar = 0xFFFFFFFF;

// Decodes the character at p (REQUIRES: p < end) and advances p past it. For an ill-formed
// sequence returns kInvalidChar and advances p past its maximal invalid subpart (at least 1 byte).
// Inline: it runs once per character in the transcoding loops.
inline char32_t decode_utf8(const unsigned char*& p, const unsigned char* end) noexcept {
  const unsigned char b0 = *p;
  if (b0 < 0x80) {
    ++p;
    return b0;
  }
  // Length and the allowed range of the second byte (Unicode Table 3-7); the later bytes are
  // always 80..BF.
  int len;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++p;
    return kInvalidChar;
  }
  const unsigned char* q = p + 1;
  for (int i = 1; i < len; ++i, ++q) {
    if (q == end || *q < lo || *q > hi) {
      p = q;  // the maximal subpart ends before the offending byte
      return kInvalidChar;
    }
    cp = (cp << 6) | (*q & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  p = q;
  return cp;
}

// True for a Unicode scalar value: a code point that is not a surrogate.
inline constexpr bool is_scalar_value(char32_t cp) noexcept {
  return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Appends the UTF-8 encoding of cp (REQUIRES: a Unicode scalar value).
inline void append_utf8(std::string& out, char32_t cp) {
  char buf[4];
  size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

// True when bytes is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Code units of one width, as CPython stores a str's characters (1, 2 or 4 bytes each: Latin-1,
// UCS-2, UCS-4), converted to UTF-8 without an intermediate: the UTF-8 size, and the writing of
// it at `out`, which must have room for it (or for length * kMaxUtf8PerUnit<Unit> bytes).
// Returns the bytes written. REQUIRES: no surrogate among the units.
template <typename Unit>
inline constexpr size_t kMaxUtf8PerUnit = sizeof(Unit) == 1 ? 2 : sizeof(Unit) == 2 ? 3 : 4;

template <typename Unit>
size_t utf8_size_of_units(const Unit* units, size_t length) noexcept {
  size_t size = length;
  for (size_t i = 0; i < length; ++i) {
    const uint32_t c = units[i];
    size += (c >= 0x80) + (c >= 0x800) + (c >= 0x10000);
  }
  return size;
}

template <typename Unit>
size_t write_units_as_utf8(const Unit* units, size_t length, char* out) noexcept {
  // Writes through a pointer: per-character appends cost as much as the codec's own work on the
  // short texts of a batch.
  auto* d = reinterpret_cast<unsigned char*>(out);
  for (size_t i = 0; i < length; ++i) {
    const char32_t c = units[i];
    if (c < 0x80) {
      *d++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *d++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *d++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *d++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *d++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *d++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      *d++ = static_cast<unsigned char>(0xF0 | (c >> 18));
      *d++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      *d++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *d++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  return static_cast<size_t>(d - reinterpret_cast<unsigned char*>(out));
}

// Whether any unit of a UTF-16 or UTF-32 code unit sequence (CPython's 2- and 4-byte storage
// forms) is a surrogate, U+D800..U+DFFF, which has no UTF-8 form. The whole sequence is read,
// vectorized, without an early exit: surrogates are rare and the test sits on the batch path.
bool holds_surrogate(std::span<const uint16_t> units) noexcept;
bool holds_surrogate(std::span<const uint32_t> units) noexcept;

// Text from bytes: valid input unchanged; each maximal invalid subpart becomes one U+FFFD,
// as the Unicode Standard recommends.
std::string to_utf8_lossy(std::string_view bytes);

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t cp) noexcept;

// The text without leading and trailing White_Space characters (a view into text).
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace quarnelith
