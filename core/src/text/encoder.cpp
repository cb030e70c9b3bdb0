#include "text/encoder.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "text/pipeline.hpp"

namespace quarnelith {
namespace {

// What normalization does to one character of U+0600..U+06FF (the only block it maps):
// kKeep, kDrop, or the replacement code point (always < U+0800, so one or two bytes).
constexpr uint16_t kKeep = 0xFFFF;
constexpr uint16_t kDrop = 0xFFFE;

using ArabicTable = std::array<uint16_t, 256>;

constexpr ArabicTable make_arabic_table(NormalizationLevel level) {
  ArabicTable t{};
  for (auto& e : t) e = kKeep;
  for (int c = 0x4B; c <= 0x52; ++c) t[c] = kDrop;  // harakat
  t[0x70] = kDrop;                                   // superscript alef
  t[0x40] = kDrop;                                   // tatweel
  t[0x23] = t[0x25] = t[0x22] = 0x0627;              // alef forms
  t[0x49] = 0x064A;                                  // alef maqsura -> yeh
  for (int d = 0; d < 10; ++d) t[0x60 + d] = static_cast<uint16_t>('0' + d);
  if (level != NormalizationLevel::kLight) {
    t[0x24] = 0x0648;  // waw with hamza -> waw
    t[0x26] = 0x064A;  // yeh with hamza -> yeh
    t[0x71] = 0x0627;  // alef wasla -> alef
  }
  if (level == NormalizationLevel::kAggressive) t[0x29] = 0x0647;  // teh marbuta -> heh
  return t;
}

constexpr ArabicTable kTables[3] = {make_arabic_table(NormalizationLevel::kLight),
                                    make_arabic_table(NormalizationLevel::kMedium),
                                    make_arabic_table(NormalizationLevel::kAggressive)};

// Lead bytes of every character normalization can touch: D8..DB (U+0600..U+06FF), E2 (the
// format characters U+200B..U+2069) and EF (U+FEFF). Runs of other bytes are copied whole.
constexpr std::array<bool, 256> make_trigger_table() {
  std::array<bool, 256> t{};
  t[0xD8] = t[0xD9] = t[0xDA] = t[0xDB] = t[0xE2] = t[0xEF] = true;
  return t;
}
constexpr std::array<bool, 256> kTrigger = make_trigger_table();

// The invisible format characters dropped at every level: U+200B..U+200D, U+202A..U+202E,
// U+2066..U+2069 (E2 80 8B..8D, E2 80 AA..AE, E2 81 A6..A9) and U+FEFF (EF BB BF).
bool is_dropped_format(const unsigned char* p, const unsigned char* end) {
  if (end - p < 3) return false;
  if (p[0] == 0xE2) {
    if (p[1] == 0x80) return (p[2] >= 0x8B && p[2] <= 0x8D) || (p[2] >= 0xAA && p[2] <= 0xAE);
    if (p[1] == 0x81) return p[2] >= 0xA6 && p[2] <= 0xA9;
    return false;
  }
  return p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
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
  out.clear();
  if (text.empty()) return;
  out.reserve(text.size());
  const ArabicTable& table = kTables[static_cast<int>(level)];
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const auto* run = p;
    while (p < end && !kTrigger[*p]) ++p;
    if (p != run) out.append(reinterpret_cast<const char*>(run), p - run);
    if (p == end) break;

    if (*p <= 0xDB) {
      // D8..DB: a two-byte character of U+0600..U+06FF when a continuation byte follows.
      if (end - p >= 2 && (p[1] & 0xC0) == 0x80) {
        const unsigned index = ((p[0] & 0x03u) << 6) | (p[1] & 0x3Fu);
        const uint16_t action = table[index];
        if (action == kKeep) {
          out.append(reinterpret_cast<const char*>(p), 2);
        } else if (action != kDrop) {
          if (action < 0x80) {
            out.push_back(static_cast<char>(action));
          } else {
            const char pair[2] = {static_cast<char>(0xC0 | (action >> 6)),
                                  static_cast<char>(0x80 | (action & 0x3F))};
            out.append(pair, 2);
          }
        }
        p += 2;
        continue;
      }
    } else if (is_dropped_format(p, end)) {
      p += 3;
      continue;
    }
    out.push_back(static_cast<char>(*p));
    ++p;
  }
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
  // Normalization keeps valid text valid (it maps whole characters to whole characters).
  replace_morphemes_into(encoder.morphemes.trie, scratch, TextUtf8::kValid, out);
}

}  // namespace quarnelith
