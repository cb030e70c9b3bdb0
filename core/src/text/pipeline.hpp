// The encoder's full road: a length limit, control characters dropped, URLs, e-mail addresses
// and paths protected from normalization and morpheme replacement, and optionally emoji kept
// out of replacement. encode_text takes it when a protect setting is on. Pure functions: any
// number of threads may run them on one shared Encoder.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "text/encoder.hpp"

namespace quarnelith {

// In order: fails with "Input length {} exceeds maximum {}" (byte length, max_length) when
// max_length is set and the text is longer in bytes; an empty text gives ""; then
// strip_control_chars (when set), protect_spans with the encoder's protect settings,
// normalization, morpheme replacement (outside emoji clusters when preserve_emoji; none when the
// trie has no entries) and restore_spans. REQUIRES: text is valid UTF-8.
std::expected<std::string, std::string> encode_full(const Encoder& encoder, std::string_view text);

// The text without the control characters U+0000..U+001F (except TAB, LF and CR) and
// U+007F..U+009F. Every other character, including ill-formed bytes, is copied in order.
std::string strip_control_chars(std::string_view text);

}  // namespace quarnelith
