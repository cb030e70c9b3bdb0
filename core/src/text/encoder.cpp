#include "text/encoder.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "text/pipeline.hpp"

namespace quarnelith {
namespace {

// kArabicOutput in the form the UTF-8 loop writes: a two-byte character of U+0600..U+06FF
// (lead byte D8..DB) becomes `size` bytes (0, 1 or 2) of `bytes`.
struct Utf8Output {
  char bytes[2];
  uint8_t size;
};
using Utf8OutputTable = std::array<Utf8Output, 256>;

constexpr Utf8OutputTable make_utf8_output(const detail::ArabicOutput& output) {
  Utf8OutputTable t{};
  for (int i = 0; i < 256; ++i) {
    const uint16_t c = output[i];
    if (c == 0) {
      t[i] = {{0, 0}, 0};
    } else if (c < 0x80) {
      t[i] = {{static_cast<char>(c), 0}, 1};
    } else {
      t[i] = {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))}, 2};
    }
  }
  return t;
}

constexpr Utf8OutputTable kUtf8Output[3] = {make_utf8_output(detail::kArabicOutput[0]),
                                            make_utf8_output(detail::kArabicOutput[1]),
                                            make_utf8_output(detail::kArabicOutput[2])};

// True when p starts a well-formed three-byte sequence (lead E2 or EF, so no overlong or
// surrogate form is possible) of a dropped format character.
bool is_dropped_format_at(const unsigned char* p, const unsigned char* end) {
  if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
  const char32_t cp =
      (char32_t{p[0] & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
  return detail::is_dropped_format(cp);
}

// The loop of normalize_by_level: writes at most as many bytes as it reads (no character grows),
// so `out` can hold text.size() bytes. Returns the bytes written. Writing through a pointer with
// one table entry per Arabic character, instead of appending, took msa.txt line by line from
// 345 to 525 MB/s (bench/normalize_bench.cpp).
size_t normalize_utf8(const unsigned char* p, const unsigned char* const end, unsigned char* out,
                      const Utf8OutputTable& table) {
  unsigned char* o = out;
  while (p < end) {
    const unsigned char b = *p;
    if ((b & 0xFC) == 0xD8 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
      // A two-byte character of U+0600..U+06FF, the common case in Arabic text. Both bytes are
      // written whatever the size: o trails p, so they fit, and the next write overwrites what
      // is not kept.
      const Utf8Output& e = table[((b & 0x03u) << 6) | (p[1] & 0x3Fu)];
      o[0] = static_cast<unsigned char>(e.bytes[0]);
      o[1] = static_cast<unsigned char>(e.bytes[1]);
      o += e.size;
      p += 2;
    } else if ((b == 0xE2 || b == 0xEF) && is_dropped_format_at(p, end)) {
      p += 3;
    } else {
      *o++ = b;
      ++p;
    }
  }
  return static_cast<size_t>(o - out);
}

}  // namespace

bool is_arabic(char32_t ch) noexcept {
  return (ch >= 0x0600 && ch <= 0x06FF) || (ch >= 0x0750 && ch <= 0x077F) ||
         (ch >= 0x08A0 && ch <= 0x08FF) || (ch >= 0xFB50 && ch <= 0xFDFF) ||
         (ch >= 0xFE70 && ch <= 0xFEFF);
}

bool is_pua(char32_t ch) noexcept {
  return (ch >= 0xE000 && ch <= 0xF8FF) || (ch >= 0xF0000 && ch <= 0xFFFFD);
}

std::string normalize_by_level(std::string_view text, NormalizationLevel level) {
  std::string out;
  normalize_by_level_into(text, level, out);
  return out;
}

void normalize_by_level_into(std::string_view text, NormalizationLevel level, std::string& out) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const Utf8OutputTable& table = kUtf8Output[static_cast<int>(level)];
  out.resize_and_overwrite(text.size(), [&](char* buf, size_t) {
    return normalize_utf8(begin, begin + text.size(), reinterpret_cast<unsigned char*>(buf), table);
  });
}

Encoder build_encoder(const MorfMap& map, NormalizationLevel level) {
  return build_encoder(build_morpheme_trie(map), level);
}

Encoder build_encoder(MorphemeTrie trie, NormalizationLevel level) {
  return Encoder{EncoderConfig{}, std::nullopt, MorphemeEncoder{std::move(trie)}, level};
}

std::string normalize_text(const Encoder& encoder, std::string_view text) {
  std::string out;
  normalize_text_into(encoder, text, out);
  return out;
}

void normalize_text_into(const Encoder& encoder, std::string_view text, std::string& out) {
  if (encoder.normalizer) {
    out = normalize_with_config(*encoder.normalizer, text);
  } else {
    normalize_by_level_into(text, encoder.level, out);
  }
}

std::string encode_text(const Encoder& encoder, std::string_view text) {
  std::string scratch, out;
  encode_text_into(encoder, text, scratch, out);
  return out;
}

void encode_text_into(const Encoder& encoder, std::string_view text, std::string& scratch,
                      std::string& out) {
  out.clear();
  if (text.empty()) return;
  const EncoderConfig& config = encoder.config;
  if (config.protect_urls || config.protect_emails || config.protect_paths) {
    // The full road; its only failure (the length limit) gives back the text as it came.
    auto full = encode_full(encoder, text);
    if (full) {
      out = std::move(*full);
    } else {
      out.assign(text);
    }
    return;
  }
  if (encoder.morphemes.trie.entries() == 0) {
    normalize_text_into(encoder, text, out);
    return;
  }
  normalize_text_into(encoder, text, scratch);
  encode_normalized_into(encoder, scratch, out);
}

bool encodes_by_level(const Encoder& encoder) noexcept {
  const EncoderConfig& config = encoder.config;
  return !encoder.normalizer && !config.protect_urls && !config.protect_emails &&
         !config.protect_paths;
}

void encode_normalized_into(const Encoder& encoder, std::string_view normalized,
                            std::string& out) {
  if (encoder.morphemes.trie.entries() == 0) {
    out.assign(normalized);
    return;
  }
  // Normalization keeps valid text valid (it maps whole characters to whole characters).
  replace_morphemes_into(encoder.morphemes.trie, normalized, TextUtf8::kValid, out);
}

}  // namespace quarnelith
