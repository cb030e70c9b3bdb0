#include "text/codec.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/utf8.hpp"

namespace quarnelith {

MorfMap invert_morf_map(const MorfMap& map) {
  MorfMap inverted;
  inverted.reserve(map.size());
  for (const auto& [key, value] : map) inverted.insert_or_assign(value, key);
  return inverted;
}

Decoder build_decoder(const MorfMap& map) {
  // The inverse trie is the trie of invert_morf_map(map) (a repeated value keeps the key given
  // last) without building that map first; only the insertion count differs, and the trie's
  // users test it for zero alone.
  return Decoder(build_inverse_morpheme_trie(map));
}

SarfCodec SarfCodec::build(MorfMap map, NormalizationLevel level) {
  // Both tries share one copy of the map's text.
  auto [forward, inverse] = build_morpheme_tries(map);
  Encoder encoder = build_encoder(std::move(forward), level);
  Decoder decoder(std::move(inverse));
#if defined(__GLIBC__)
  // The build's temporaries (sort orders, node arrays before they were cut to size) are freed by
  // now, but glibc keeps freed heap memory resident. A codec is built once and kept, so give it
  // back: for a map of 1,000,000 46-letter keys (100 MB of text) the process kept 381 MB
  // instead of 327 MB, for 17 ms of trimming.
  malloc_trim(0);
#endif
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
