// The .enc container: one sealed morpheme map as a pretty-printed JSON record whose nonce,
// ciphertext-with-tag and checksum are base64 text. Thread-safe: no shared state.
#pragma once

#include <string_view>

#include "common/error.hpp"
#include "common/morf_map.hpp"
#include "storage/enc_record.hpp"

namespace quarnelith {

// Seals map into a record (version "1.0", algorithm "AES-256-GCM"). Crypto errors only.
Result<EncryptedMorfMap> encrypt_legacy_morf_map(const MorfMap& map);

// Replaces the file at path by the record's text. Io errors only.
Result<void> write_legacy_morf_map(const EncryptedMorfMap& record, std::string_view path);

// Reads the file as UTF-8 text (Io errors) and parses one record from it (Crypto
// "Invalid encrypted file: ..." with the parser's message and position).
Result<EncryptedMorfMap> read_legacy_morf_map(std::string_view path);

// Decodes iv, data and checksum (in that order; "Invalid IV: ", "Invalid data: ",
// "Invalid checksum: " with the base64 message), then opens the sealed map. Crypto errors only.
Result<MorfMap> decrypt_legacy_morf_map(const EncryptedMorfMap& record);

}  // namespace quarnelith
