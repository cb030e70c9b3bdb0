#include "common/utf8.hpp"

#include <cstdint>
#include <cstring>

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
