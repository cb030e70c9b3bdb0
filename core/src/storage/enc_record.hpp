// EncryptedMorfMap, the record stored in an .enc file, and its JSON text: the reader accepts
// the record as an object (members in any order, unknown members skipped) or as an array of
// the six values in field order; the writer lays it out as pretty JSON. Pure functions on
// values; the record owns its strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "json/json.hpp"

namespace quarnelith {

// Fields in declared order, which is also the order of the file and of the array form.
struct EncryptedMorfMap {
  std::string version;         // "1.0" when written; never checked when read
  std::string algorithm;       // "AES-256-GCM" when written; never checked when read
  std::string iv;              // base64 of the 12-byte nonce
  std::string data;            // base64 of the ciphertext followed by its 16-byte tag
  std::string checksum;        // base64 of the SHA-256 digest of the ciphertext-with-tag
  uint64_t num_morphemes = 0;  // entry count of the map when written; never checked when read

  friend bool operator==(const EncryptedMorfMap&, const EncryptedMorfMap&) = default;
};

// "struct EncryptedMorfMap": what a top-level value of the wrong kind is reported against.
std::string_view expecting_encrypted_morf_map() noexcept;

// Reads one record at the reader's position (white space first). On failure returns the
// reader's error: a syntax error, "invalid type: {found}, expected struct EncryptedMorfMap",
// "duplicate field `{}`", "missing field `{}`", "invalid length {n}, expected struct
// EncryptedMorfMap with 6 elements", or a field's type error ("... expected a string",
// "... expected usize"). The first error in text order wins.
JsonResult<EncryptedMorfMap> deserialize_encrypted_morf_map(JsonReader& reader);

// Reads the whole text: one record, then only JSON white space ("trailing characters").
JsonResult<EncryptedMorfMap> parse_encrypted_morf_map_json(std::string_view text);

// As parse_encrypted_morf_map_json, failing with the Crypto error
// "Invalid encrypted file: {message} at line {} column {}".
Result<EncryptedMorfMap> read_encrypted_morf_map_text(std::string_view text);

// The .enc text: "{", then each field on a line of its own, indented two spaces, as
// "name": value with a comma after all but the last, then a line feed and "}" with no line
// feed after it. With version "1.0", algorithm "AES-256-GCM", a 16-character iv and a
// 44-character checksum the text is 177 bytes plus the length of data and the number of
// digits of num_morphemes.
std::string write_encrypted_morf_map_json(const EncryptedMorfMap& record);

}  // namespace quarnelith
