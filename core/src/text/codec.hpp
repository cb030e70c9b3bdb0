// SarfCodec: a morpheme map with its encode and decode sides, built once and then only read, so
// one codec serves any number of threads at once without locks. Also the one-shot operations that
// build a temporary encoder or decoder per call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/morf_map.hpp"
#include "text/decoder.hpp"
#include "text/encoder.hpp"

namespace quarnelith {

struct RoundtripResult {
  std::string normalized;  // the text after the codec's normalization alone
  std::string decoded;     // decode(encode(text))
  bool is_consistent = false;  // decoded == normalized, byte for byte
};

struct CodecStats {
  size_t total_morphemes;          // entries of the map
  size_t basic_pua_codes;          // code points U+E000..U+F8FF over all values
  size_t supplementary_pua_codes;  // code points U+F0000..U+FFFFD over all values
};

class SarfCodec {
 public:
  // Takes the map over; builds the encoder trie from it and the decoder trie from its inverse.
  // Cannot fail.
  static SarfCodec build(MorfMap map, NormalizationLevel level);

  std::string encode(std::string_view text) const { return encode_text(encoder_, text); }
  // With TextUtf8::kValid the caller vouches that text is valid UTF-8 (see decode_text).
  std::string decode(std::string_view text, TextUtf8 input = TextUtf8::kUnchecked) const {
    return decode_text(decoder_, text, input);
  }
  std::string normalize(std::string_view text) const { return normalize_text(encoder_, text); }
  RoundtripResult roundtrip(std::string_view text) const;
  CodecStats stats() const;

  const Encoder& encoder() const { return encoder_; }
  const Decoder& decoder() const { return decoder_; }
  // The map the codec was built from, unchanged: its size is the morpheme count.
  const MorfMap& morf_map() const { return morf_map_; }

 private:
  SarfCodec(Encoder encoder, Decoder decoder, MorfMap map)
      : encoder_(std::move(encoder)), decoder_(std::move(decoder)), morf_map_(std::move(map)) {}

  Encoder encoder_;
  Decoder decoder_;
  MorfMap morf_map_;
};

// value -> key for every entry; where several keys share a value, the one visited last wins.
MorfMap invert_morf_map(const MorfMap& map);

// A decoder (default settings) whose trie maps each value of map back to its key.
Decoder build_decoder(const MorfMap& map);

// encode_text with a temporary encoder built from map at level medium.
std::string encode_with_morf_map(std::string_view text, const MorfMap& map);

// decode_text with a temporary decoder built from the inverted map.
std::string decode_with_morf_map(std::string_view text, const MorfMap& map);

}  // namespace quarnelith
