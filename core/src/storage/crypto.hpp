// The cipher of stored morpheme maps: the built-in map key, nonces, AES-256-GCM through OpenSSL's
// EVP interface, SHA-256 checksums, and the two step sequences both containers run: sealing
// (map -> nonce, ciphertext-with-tag, checksum) and opening (the reverse).
// Thread-safe: no shared state; the key is derived per call and never cached.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/morf_map.hpp"

namespace quarnelith {

using MapKey = std::array<unsigned char, 32>;
using Nonce = std::array<unsigned char, 12>;
using Digest = std::array<unsigned char, 32>;

// SHA-256 of the built-in 32-byte prefix followed by the 29-byte pass phrase. Same in every call.
MapKey derive_morf_map_key();

// 12 bytes from the operating system's random source. Fails only if that source fails.
Result<Nonce> generate_nonce();

Digest sha256(std::string_view bytes);

// What sealing gives: the nonce, the ciphertext followed by its 16-byte tag, and the SHA-256 of
// the ciphertext-with-tag.
struct SealedMorfMap {
  Nonce nonce;
  std::string ciphertext;
  Digest checksum;
};

// The map as compact JSON, encrypted under the map key and a fresh nonce. Crypto errors:
// "Serialization failed: ...", "aead::Error" (a plaintext over 2^36 bytes).
Result<SealedMorfMap> seal_morf_map(const MorfMap& map);

// Checks the checksum (exactly 32 bytes, equal to the digest of ciphertext), then decrypts and
// parses the JSON object of strings. Crypto errors, first failing step wins:
// "Checksum mismatch - file may be corrupted"; a nonce that is not 12 bytes; decryption_failed();
// "Invalid morf map format: ..." with the parser's message and position.
Result<MorfMap> open_morf_map(std::string_view nonce, std::string_view ciphertext,
                              std::string_view checksum);

// "Decryption failed - invalid file or wrong library version"
std::string decryption_failed();

// Crypto "Invalid morf map format: " followed by the parse error's text.
CoreError invalid_morf_map_format(std::string parse_error);

}  // namespace quarnelith
