// The .bin envelope: one sealed morpheme map as raw bytes behind a fixed header.
// Pure functions over bytes plus whole-file helpers; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/morf_map.hpp"
#include "storage/crypto.hpp"

namespace quarnelith {

// The in-memory record of a .bin file. The magic, the reserved byte and the ciphertext length
// are not kept: they are constant, written as 0, and ciphertext.size().
struct BinaryMorfMap {
  std::string ciphertext;  // ciphertext followed by the 16-byte tag
  Digest checksum;         // SHA-256 of ciphertext
  Nonce nonce;
  uint16_t version;
  uint8_t flags;           // carried through unchanged, never interpreted
};

// Checks, in order: at least 56 bytes, the magic "SARF", version 1, and room for the stored
// ciphertext length plus 56 bytes; bytes after that are ignored. Crypto errors with the check's
// message.
Result<BinaryMorfMap> parse_binary_morf_map(std::string_view bytes);

// Opens the record's sealed map (checksum, decryption, JSON), ignoring version and flags.
Result<MorfMap> decrypt_binary_morf_map(const BinaryMorfMap& record);

// Seals map into a record of version 1 and flags 0. Refuses, as a Crypto error, a
// ciphertext-with-tag too long for the envelope's 32-bit length field.
Result<BinaryMorfMap> encrypt_binary_morf_map(const MorfMap& map);

// The file bytes: exactly ciphertext.size() + 56 of them.
std::string serialize_binary_morf_map(const BinaryMorfMap& record);

// Serializes the record and replaces the file at path by it. Io errors only.
Result<void> write_binary_morf_map(const BinaryMorfMap& record, std::string_view path);

// True when the file at path can be read and begins with "SARF". Never fails.
bool is_binary_morf_map(std::string_view path);

}  // namespace quarnelith
