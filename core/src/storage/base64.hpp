// Standard base64 (RFC 4648 section 4: A-Z a-z 0-9 + /, "=" padding). The encoder always pads;
// the decoder accepts the canonical encoding only. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnelith {

// n bytes give 4 * ceil(n / 3) characters.
std::string base64_encode(std::span<const uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Decodes canonical base64: alphabet characters, then exactly the one or two "=" that complete
// the last group of four, no white space, zero bits beyond the last decoded byte; "" gives no
// bytes. On failure returns the message of the first rule broken, in this order:
//   "Encoded text cannot have a 6-bit remainder."  length is 4k+1 (unless its last character
//                                                  is neither alphabet nor "=": that is then
//                                                  reported as an invalid byte)
//   "Invalid byte {value}, offset {index}."        the first byte, in text order, that is not
//                                                  in the alphabet, or a misplaced "=" (in the
//                                                  first or second place of its group, or
//                                                  followed by an alphabet character), reported
//                                                  as 61 at the first "=" of its run
//   "Invalid padding"                              too few "=" to complete the last group
//   "Invalid last symbol {value}, offset {index}." bits set beyond the last decoded byte
std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace quarnelith
