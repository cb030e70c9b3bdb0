/*
 * UTF-8 handling on raw bytes. decode_utf8 checks the lead byte and the allowed range of each
 * later byte, and on failure moves past the maximal invalid subpart. is_valid_utf8, to_utf8_lossy
 * and trim_white_space all walk text through decode_utf8. append_utf8 is its inverse, and
 * is_white_space tests the White_Space set.
 */
#include "utf8.hpp"

namespace quarnelith {

char32_t decode_utf8(const unsigned char*& p, const unsigned char* end) noexcept {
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
  // C0, C1 and F5..FF never start a sequence: C0 and C1 could only start overlong forms, and
  // F5..FF would lie past U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    // After E0 the second byte must be A0 or above, which rules out overlong forms; ED stops at
    // 9F, which excludes the surrogates D800..DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    // After F0 the second byte must be 90 or above, which rules out overlong forms; F4 stops at
    // 8F, which caps the result at U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++p;
    return kInvalidChar;
  }
  const unsigned char* q = p + 1;
  for (int i = 1; i < len; ++i, ++q) {
    if (q == end || *q < lo || *q > hi) {
      // For example, in E2 28 the lead E2 alone is reported invalid, and 28 is read afresh on the
      // next call.
      p = q;  // the maximal subpart ends before the offending byte
      return kInvalidChar;
    }
    cp = (cp << 6) | (*q & 0x3F);
    // Only the second byte has a narrowed range; the later ones are back to 80..BF.
    lo = 0x80;
    hi = 0xBF;
  }
  p = q;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  char buf[4];
  size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    // For example, U+00E9 gives C3 A9: 0xE9 >> 6 = 3 and 0xE9 & 0x3F = 0x29.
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

bool is_valid_utf8(std::string_view bytes) noexcept {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  while (p < end) {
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
      // Decoding through a copy leaves p at the start of the bad sequence, so the valid run ends
      // before it.
      if (decode_utf8(q, end) == kInvalidChar) break;
      p = q;
    }
    out.append(reinterpret_cast<const char*>(start), p - start);
    if (p < end) {
      // Skips one maximal invalid subpart and writes one U+FFFD for it. For example, "ok \xC3("
      // becomes "ok ", then U+FFFD, then "(".
      decode_utf8(p, end);
      append_utf8(out, kReplacementChar);
    }
  }
  return out;
}

bool is_white_space(char32_t cp) noexcept {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  // Nothing from 0x21 to 0x84 is white space.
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
    // An invalid byte decodes to kInvalidChar, which is not white space, so leading trimming stops
    // there.
    if (!is_white_space(decode_utf8(q, end))) break;
    begin = q;
  }
  while (end > begin) {
    // Step back to the start of the last character (at most 3 continuation bytes).
    const auto* s = end - 1;
    while (s > begin && end - s < 4 && (*s & 0xC0) == 0x80) --s;
    const auto* r = s;
    const char32_t cp = decode_utf8(r, end);
    // If the bytes from s do not decode as exactly one character ending at end, the tail is
    // invalid and is kept rather than trimmed.
    if (r != end || !is_white_space(cp)) break;
    end = s;
  }
  return {reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin)};
}

}  // namespace quarnelith
