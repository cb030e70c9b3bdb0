#include "text/decoder.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "common/utf8.hpp"
#include "text/emoji.hpp"
#include "text/spacing.hpp"

namespace quarnelith {
namespace {

// The byte-level BPE display shows 188 byte values as the character of the same code point and
// the other 68, in ascending order, as U+0100 upward; so U+0143 is the highest character shown.
constexpr char32_t kLastByteChar = 0x143;
constexpr int16_t kNotAKey = -1;

// BYTE_DECODER as a flat table from code point to byte: 256 entries are bytes, the rest kNotAKey.
using ByteDecoderTable = std::array<int16_t, kLastByteChar + 1>;

ByteDecoderTable build_byte_decoder() {
  std::array<bool, 256> shown_as_itself{};
  for (int b = 0x21; b <= 0x7E; ++b) shown_as_itself[b] = true;
  for (int b = 0xA1; b <= 0xAC; ++b) shown_as_itself[b] = true;
  for (int b = 0xAE; b <= 0xFF; ++b) shown_as_itself[b] = true;

  ByteDecoderTable table;
  table.fill(kNotAKey);
  char32_t next_stand_in = 0x100;
  for (int b = 0; b < 256; ++b) {
    if (shown_as_itself[b]) {
      table[b] = static_cast<int16_t>(b);
    } else {
      table[next_stand_in++] = static_cast<int16_t>(b);
    }
  }
  return table;
}

// The byte shown as cp. REQUIRES: 0x100 <= cp <= kLastByteChar.
unsigned char byte_shown_as(char32_t cp) {
  // Built by the first call (concurrent first calls wait for it) and only read afterwards.
  static const ByteDecoderTable BYTE_DECODER = build_byte_decoder();
  return static_cast<unsigned char>(BYTE_DECODER[cp]);
}

// True when text has a C4 or C5 byte, the lead bytes of the stand-ins U+0100..U+0143. No early
// exit, so the compiler vectorizes the loop.
bool may_hold_stand_in(std::string_view text) {
  bool found = false;
  for (const char c : text) found |= (static_cast<unsigned char>(c) & 0xFE) == 0xC4;
  return found;
}

}  // namespace

Decoder::Decoder(MorphemeTrie trie) : trie_(std::move(trie)) {}

Decoder::Decoder(MorphemeTrie trie, DecoderFlags flags) : trie_(std::move(trie)), flags_(flags) {}

MorfMap invert_char_morf_map(const CharMorfMap& map) {
  MorfMap strings;
  strings.reserve(map.size());
  std::string key;
  for (const auto& [ch, morpheme] : map) {
    if (!is_scalar_value(ch)) continue;
    key.clear();
    append_utf8(key, ch);
    strings.insert_or_assign(key, morpheme);
  }
  return strings;
}

Decoder Decoder::from_char_map(const CharMorfMap& map) {
  return Decoder(build_morpheme_trie(invert_char_morf_map(map)));
}

std::string decode_text(const Decoder& decoder, std::string_view text, TextUtf8 input) {
  std::string scratch, out;
  decode_text_into(decoder, text, scratch, out, input);
  return out;
}

void decode_text_into(const Decoder& decoder, std::string_view text, std::string& scratch,
                      std::string& out, TextUtf8 input) {
  // The byte stage maps whole characters to whole characters, so valid text stays valid; a text
  // without a stand-in (nearly every one: Arabic and Private-Use-Area text) goes on uncopied.
  std::string_view bytes_decoded = text;
  if (decoder.byte_decode() && may_hold_stand_in(text)) {
    decode_bytes_into(text, scratch);
    bytes_decoded = scratch;
  }

  if (decoder.preserve_emoji()) {
    out = decode_preserving_emoji(decoder, bytes_decoded);
  } else if (decoder.trie().entries() > 0) {
    replace_morphemes_into(decoder.trie(), bytes_decoded, input, out);
  } else {
    out.assign(bytes_decoded);
  }

  if (decoder.cleanup()) out = clean_spacing(std::move(out));
}

std::string decode_bytes(std::string_view text) {
  std::string out;
  decode_bytes_into(text, out);
  return out;
}

void decode_bytes_into(std::string_view text, std::string& out) {
  out.clear();
  // No stand-in is shorter in UTF-8 than the character it becomes, so this never grows.
  out.reserve(text.size());
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const auto* run = begin;  // start of the bytes not yet copied
  const auto* p = begin;
  // The stand-ins U+0100..U+0143 are C4 80..C4 BF and C5 80..C5 83. C4 and C5 only ever lead a
  // sequence, so a byte scan finds them on character boundaries; everything else is copied in
  // runs with one append each.
  while (end - p >= 2) {
    if ((p[0] & 0xFE) != 0xC4 || (p[1] & 0xC0) != 0x80) {
      ++p;
      continue;
    }
    const char32_t cp = (char32_t{p[0] & 0x1Fu} << 6) | (p[1] & 0x3Fu);
    if (cp > kLastByteChar) {
      p += 2;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), p - run);
    append_utf8(out, byte_shown_as(cp));
    p += 2;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), end - run);
}

}  // namespace quarnelith
