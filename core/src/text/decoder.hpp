// Decoder: the decode side of the text core. decode_text turns morpheme-encoded text back into
// readable text in three stages: byte-level decode, Private-Use-Area strings back to morphemes,
// spacing clean-up. A Decoder is immutable once built and safe to share between threads; every
// function here returns a new string and cannot fail.
#pragma once

#include <string>
#include <string_view>
#include "common/morf_map.hpp"
#include "common/ordered_map.hpp"
#include "text/trie.hpp"

namespace quarnelith {

// From one character (in practice a Private-Use-Area character) to the morpheme it stands for,
// in the order the characters were first given.
using CharMorfMap = OrderedMap<char32_t, std::string>;

// The stages of decode_text. Every decoder the system builds has these defaults.
struct DecoderFlags {
  bool byte_decode = true;      // start with decode_bytes
  bool cleanup = true;          // end with clean_spacing
  bool preserve_emoji = false;  // replace morphemes outside emoji clusters only
};

class Decoder {
 public:
  // A decoder that replaces the keys of trie (Private-Use-Area strings) by its values
  // (morphemes), with byte-level decode and spacing clean-up on and emoji preservation off.
  explicit Decoder(MorphemeTrie trie);
  // The same with other stages, for callers of the core that select them.
  Decoder(MorphemeTrie trie, DecoderFlags flags);

  // A decoder over invert_char_morf_map(map): each character, as its UTF-8 string, a trie key
  // for its morpheme.
  static Decoder from_char_map(const CharMorfMap& map);

  const MorphemeTrie& trie() const { return trie_; }
  bool byte_decode() const { return flags_.byte_decode; }
  bool cleanup() const { return flags_.cleanup; }
  bool preserve_emoji() const { return flags_.preserve_emoji; }

 private:
  MorphemeTrie trie_;   // Private-Use-Area string -> morpheme
  DecoderFlags flags_;
};

// Character to morpheme as a string map: each character as its one-character UTF-8 string, in
// map order. A key that is not a Unicode scalar value (a surrogate, or above U+10FFFF) can
// occur in no UTF-8 text and is left out.
MorfMap invert_char_morf_map(const CharMorfMap& map);

// decode_bytes (when byte_decode), then the trie's longest-match replacement with invalid UTF-8
// in its result replaced by U+FFFD (when preserve_emoji, decode_preserving_emoji instead; else
// only when the trie has entries), then clean_spacing (when cleanup). An empty text yields an
// empty string. With TextUtf8::kValid the caller vouches that text is valid UTF-8, and a trie
// whose keys and values are all valid then needs no check of its output.
std::string decode_text(const Decoder& decoder, std::string_view text,
                        TextUtf8 input = TextUtf8::kUnchecked);
// The same into `out`, with `scratch` for the byte-level decode; both reuse their capacity
// (batch workers keep one of each per thread). REQUIRES: neither aliases text.
void decode_text_into(const Decoder& decoder, std::string_view text, std::string& scratch,
                      std::string& out, TextUtf8 input = TextUtf8::kUnchecked);

// Undoes the byte-to-character display of byte-level BPE tokenizers: each of U+0100..U+0143 (the
// stand-ins for the bytes 0x00..0x20, 0x7F..0xA0 and 0xAD) becomes the character whose code
// point is that byte. Every other character, and any byte of an ill-formed sequence, is copied
// unchanged; characters are never joined into the bytes of one multi-byte sequence.
std::string decode_bytes(std::string_view text);
// The same into `out` (content replaced, capacity reused). REQUIRES: out does not alias text.
void decode_bytes_into(std::string_view text, std::string& out);

}  // namespace quarnelith
