/*
 * Encodes bytes as padded base64 and decodes only canonical base64 text. The encoder packs each
 * three bytes into a 24-bit value and emits four 6-bit indexes into kAlphabet, padding a final one
 * or two bytes with "=". The decoder works in two passes: the first checks length, alphabet and
 * "=" placement; only then does the second shift 6-bit symbols into an accumulator and emit whole
 * bytes.
 */
#include "storage/base64.hpp"

#include <array>

namespace quarnelith {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;
constexpr uint8_t kPad = '=';

// Built at compile time. Every byte outside the alphabet maps to kInvalid, and "=" does too, so
// padding is checked separately before lookup.
constexpr auto kDecode = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kInvalid);
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  return t;
}();

std::string invalid_byte(uint8_t value, size_t offset) {
  return "Invalid byte " + std::to_string(value) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A trailing 1 byte gives two symbols and "=="; 2 bytes give three symbols and "=". So 4 bytes
  // encode as one full group plus two symbols and "==", 8 characters.
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  // A length of 4k+1 can never be canonical, because a lone final symbol carries only 6 bits, less
  // than one byte.
  if (n % 4 == 1) {
    const uint8_t last = in[n - 1];
    if (last != kPad && kDecode[last] == kInvalid) {
      return std::unexpected(invalid_byte(last, n - 1));
    }
    return std::unexpected("Encoded text cannot have a 6-bit remainder.");
  }

  // One pass in text order: the first invalid byte or misplaced "=" decides.
  size_t symbols = 0;             // alphabet characters seen
  size_t pads = 0;                // "=" seen
  size_t first_pad = 0;           // index of the first "="
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    if (b == kPad) {
      // "=" in the first or second place of a group is misplaced. Once a run of "=" has begun, the
      // error is reported at its first "=".
      if (i % 4 < 2) return std::unexpected(invalid_byte(kPad, pads > 0 ? first_pad : i));
      if (pads++ == 0) first_pad = i;
      continue;
    }
    if (kDecode[b] == kInvalid) return std::unexpected(invalid_byte(b, i));
    // An alphabet character after any "=" is reported at the first "=", not at itself.
    if (pads > 0) return std::unexpected(invalid_byte(kPad, first_pad));
    ++symbols;
  }
  // For example, three characters made of two symbols and one "=" give 3, which is rejected.
  if ((symbols + pads) % 4 != 0) return std::unexpected("Invalid padding");

  std::vector<uint8_t> out;
  out.reserve(symbols * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  // Every "=" is trailing by now, so in[0, symbols) holds only alphabet characters.
  for (size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | kDecode[in[i]];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Keeps only the bits not yet emitted; two symbols give 12 bits, one byte out and 4 bits
      // kept.
      acc &= (1u << bits) - 1;
    }
  }
  // What is left are the low bits of the last symbol that fall beyond the last byte.
  if (acc != 0) {
    const size_t last = symbols - 1;
    return std::unexpected("Invalid last symbol " + std::to_string(in[last]) + ", offset " +
                           std::to_string(last) + ".");
  }
  return out;
}

}  // namespace quarnelith
