#include "text/codec.hpp"

#include "common/utf8.hpp"

namespace quarnelith {

MorfMap invert_morf_map(const MorfMap& map) {
  MorfMap inverted;
  inverted.reserve(map.size());
  for (const auto& [key, value] : map) inverted.insert_or_assign(value, key);
  return inverted;
}

Decoder build_decoder(const MorfMap& map) {
  // Inserting value -> key in the map's order gives the trie of invert_morf_map(map) (a repeated
  // value keeps the key visited last) without building that map first; only the insertion
  // count differs, and the trie's users test it for zero alone.
  MorphemeTrieBuilder builder;
  for (const auto& [key, value] : map) builder.insert(value, key);
  return Decoder(builder.build());
}

SarfCodec SarfCodec::build(MorfMap map, NormalizationLevel level) {
  Encoder encoder = build_encoder(map, level);
  Decoder decoder = build_decoder(map);
  return SarfCodec(std::move(encoder), std::move(decoder), std::move(map));
}

RoundtripResult SarfCodec::roundtrip(std::string_view text) const {
  RoundtripResult result{normalize(text), decode(encode(text)), false};
  result.is_consistent = result.decoded == result.normalized;
  return result;
}

CodecStats SarfCodec::stats() const {
  CodecStats stats{morf_map_.size(), 0, 0};
  for (const auto& [key, value] : morf_map_) {
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    const auto* const end = p + value.size();
    while (p < end) {
      const char32_t cp = decode_utf8(p, end);
      if (cp >= 0xE000 && cp <= 0xF8FF) ++stats.basic_pua_codes;
      if (cp >= 0xF0000 && cp <= 0xFFFFD) ++stats.supplementary_pua_codes;
    }
  }
  return stats;
}

std::string encode_with_morf_map(std::string_view text, const MorfMap& map) {
  return encode_text(build_encoder(map, NormalizationLevel::kMedium), text);
}

std::string decode_with_morf_map(std::string_view text, const MorfMap& map) {
  return decode_text(build_decoder(map), text);
}

}  // namespace quarnelith
