#include "common/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarnelith {

bool is_valid_utf8(std::string_view bytes) noexcept {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  while (p < end) {
    // Eight ASCII bytes at a time: the tokenizer's merges.json, all digits and brackets, was
    // checked at one byte a time in 13% of a load.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080ull) != 0) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    if (decode_utf8(p, end) == kInvalidChar) return false;
  }
  return true;
}

namespace {

// A surrogate's top five bits, 11011.
constexpr unsigned kSurrogateHigh5 = 0xD800 >> 11;

template <typename Unit>
bool holds_surrogate_scalar(std::span<const Unit> units) {
  Unit found = 0;
  for (const Unit u : units) found |= static_cast<Unit>((u >> 11) == kSurrogateHigh5);
  return found != 0;
}

}  // namespace

bool holds_surrogate(std::span<const uint16_t> units) noexcept {
#if defined(__SSE2__)
  // Eight units per compare, in windows of 64 units: a window takes eight loads at offsets
  // clamped to the last eight units, whatever the text's length. Most texts of a batch are a
  // few dozen units long, and a loop whose trip count follows the length mispredicts its exit on
  // nearly every text. On msa.txt's 32,196 lines (34 units on average), in a C++ loop: 0.19 ms,
  // against 0.27 ms for a plain eight-unit loop and 0.80 ms for the compiler's vectorized loop.
  const size_t n = units.size();
  if (n < 8) return holds_surrogate_scalar(units);
  const uint16_t* const p = units.data();
  const __m128i high5 = _mm_set1_epi16(kSurrogateHigh5);
  __m128i hits = _mm_setzero_si128();
  auto test = [&](size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi16(_mm_srli_epi16(v, 11), high5));
  };
  size_t i = 0;
  for (; n - i > 64; i += 64) {
    for (size_t k = 0; k < 64; k += 8) test(i + k);
  }
  for (size_t k = 0; k < 64; k += 8) test(std::min(i + k, n - 8));
  return _mm_movemask_epi8(hits) != 0;
#else
  return holds_surrogate_scalar(units);
#endif
}

bool holds_surrogate(std::span<const uint32_t> units) noexcept {
  return holds_surrogate_scalar(units);
}

std::string to_utf8_lossy(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  std::string out;
  out.reserve(bytes.size());
  while (p < end) {
    const auto* start = p;
    // Copy the longest valid run with one append.
    while (p < end) {
      if (*p < 0x80) {
        ++p;
        continue;
      }
      const auto* q = p;
      if (decode_utf8(q, end) == kInvalidChar) break;
      p = q;
    }
    out.append(reinterpret_cast<const char*>(start), p - start);
    if (p < end) {
      decode_utf8(p, end);
      append_utf8(out, kReplacementChar);
    }
  }
  return out;
}

bool is_white_space(char32_t cp) noexcept {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) noexcept {
  auto begin = reinterpret_cast<const unsigned char*>(text.data());
  auto end = begin + text.size();
  while (begin < end) {
    const auto* q = begin;
    if (!is_white_space(decode_utf8(q, end))) break;
    begin = q;
  }
  while (end > begin) {
    // Step back to the start of the last character (at most 3 continuation bytes).
    const auto* s = end - 1;
    while (s > begin && end - s < 4 && (*s & 0xC0) == 0x80) --s;
    const auto* r = s;
    const char32_t cp = decode_utf8(r, end);
    if (r != end || !is_white_space(cp)) break;
    end = s;
  }
  return {reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin)};
}

}  // namespace quarnelith
