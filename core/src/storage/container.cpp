/*
 * Handles legacy .enc map records. seal_morf_map produces a nonce, a ciphertext and a checksum,
 * which are stored base64-encoded as text fields of an EncryptedMorfMap with fixed version and
 * algorithm labels. The writer serialises that record to JSON and writes it to the file. Reading
 * reverses this: the reader loads the text and parses the record, and decryption base64-decodes
 * each field before calling open_morf_map.
 */
#include "storage/container.hpp"

#include "common/files.hpp"
#include "storage/base64.hpp"
#include "storage/crypto.hpp"

namespace quarnelith {
namespace {

std::string_view as_chars(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Overload for the fixed-size nonce and checksum arrays.
template <size_t N>
std::string_view as_chars(const std::array<unsigned char, N>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), N};
}

// Decodes one base64 field; a failure is Crypto "{label}: {decoder's message}".
Result<std::vector<uint8_t>> decode_field(std::string_view text, const char* label) {
  auto bytes = base64_decode(text);
  // An IV with missing padding, for example, gives "Invalid IV: Invalid padding".
  if (!bytes) return std::unexpected(CoreError::crypto(std::string(label) + ": " + bytes.error()));
  return std::move(*bytes);
}

}  // namespace

Result<EncryptedMorfMap> encrypt_legacy_morf_map(const MorfMap& map) {
  auto sealed = seal_morf_map(map);
  if (!sealed) return std::unexpected(sealed.error());
  EncryptedMorfMap record;
  record.version = "1.0";
  record.algorithm = "AES-256-GCM";
  record.iv = base64_encode(as_chars(sealed->nonce));
  record.data = base64_encode(sealed->ciphertext);
  record.checksum = base64_encode(as_chars(sealed->checksum));
  // Counts the morphemes in the map as it was sealed.
  record.num_morphemes = map.size();
  return record;
}

Result<void> write_legacy_morf_map(const EncryptedMorfMap& record, std::string_view path) {
  return write_file(path, write_encrypted_morf_map_json(record));
}

Result<EncryptedMorfMap> read_legacy_morf_map(std::string_view path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(text.error());
  return read_encrypted_morf_map_text(*text);
}

Result<MorfMap> decrypt_legacy_morf_map(const EncryptedMorfMap& record) {
  // The fields are decoded in the order IV, data, checksum. The first failure is returned, and
  // open_morf_map is then never called.
  auto iv = decode_field(record.iv, "Invalid IV");
  if (!iv) return std::unexpected(iv.error());
  auto data = decode_field(record.data, "Invalid data");
  if (!data) return std::unexpected(data.error());
  auto checksum = decode_field(record.checksum, "Invalid checksum");
  if (!checksum) return std::unexpected(checksum.error());
  return open_morf_map(as_chars(*iv), as_chars(*data), as_chars(*checksum));
}

}  // namespace quarnelith
