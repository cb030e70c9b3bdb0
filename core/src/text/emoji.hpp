// Emoji-aware morpheme replacement: the text is cut into extended grapheme clusters, emoji
// clusters are copied unchanged and the runs of other clusters between them are replaced one
// by one. Emoji are told apart by fixed code-point rules (is_emoji_cluster), not by the Unicode
// emoji properties. All functions are pure and safe to call from any thread on shared tries.
#pragma once

#include <string>
#include <string_view>

#include "text/decoder.hpp"
#include "text/trie.hpp"

namespace quarnelith {

// Whether one grapheme cluster is an emoji. A single code point is one when it lies in an emoji
// block (U+2600..U+27BF, U+1F300..U+1F64F, U+1F680..U+1F6FF, U+1F900..U+1F9FF,
// U+1FA00..U+1FAFF) or is U+200D. Two or more are one when any is U+200D or a skin-tone
// modifier (U+1F3FB..U+1F3FF), when they are exactly two regional indicators, or when the first
// lies in an emoji block and the second is U+FE0E or U+FE0F. The empty string, and a cluster
// holding ill-formed UTF-8, is not an emoji.
bool is_emoji_cluster(std::string_view cluster) noexcept;

// Copies emoji clusters unchanged and applies replace_morphemes to each run of other clusters,
// so a key never matches inside or across an emoji cluster. With a trie of no entries, a copy of
// the text. A text without emoji clusters gives exactly replace_morphemes of the whole text.
// `input` is passed on to replace_morphemes for each run (kValid spares the check of valid text).
std::string replace_morphemes_outside_emoji(const MorphemeTrie& trie, std::string_view text,
                                            TextUtf8 input = TextUtf8::kUnchecked);

// replace_morphemes_outside_emoji with the decoder's trie; reads no flag of the decoder.
std::string decode_preserving_emoji(const Decoder& decoder, std::string_view text);

}  // namespace quarnelith
