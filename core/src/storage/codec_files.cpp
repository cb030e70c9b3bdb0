/*
 * Turns encrypted map files into a SarfCodec, and writes a codec's map back to such files. Each
 * loader reads the file, parses its record, decrypts it into a MorfMap and builds the codec at the
 * requested normalization level. Each writer encrypts codec.morf_map() into a record and writes
 * that record. The binary and legacy formats each have their own pair of functions.
 */
#include "storage/codec_files.hpp"

#include "common/files.hpp"
#include "storage/container.hpp"
#include "storage/envelope.hpp"

namespace quarnelith {

Result<SarfCodec> load_codec_from_binary(std::string_view path, NormalizationLevel level) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto record = parse_binary_morf_map(*bytes);
  // Releases the file's bytes before decryption; after parsing, only the parsed record is used.
  bytes->clear();
  bytes->shrink_to_fit();
  if (!record) return std::unexpected(record.error());
  auto map = decrypt_binary_morf_map(*record);
  if (!map) return std::unexpected(map.error());
  return SarfCodec::build(std::move(*map), level);
}

Result<SarfCodec> load_codec_from_encrypted(std::string_view path, NormalizationLevel level) {
  // The format check comes first, and a file judged non-binary goes to the legacy reader with no
  // fallback.
  if (is_binary_morf_map(path)) return load_codec_from_binary(path, level);
  auto record = read_legacy_morf_map(path);
  if (!record) return std::unexpected(record.error());
  auto map = decrypt_legacy_morf_map(*record);
  if (!map) return std::unexpected(map.error());
  return SarfCodec::build(std::move(*map), level);
}

Result<void> encrypt_codec_to_file(const SarfCodec& codec, std::string_view path) {
  auto record = encrypt_legacy_morf_map(codec.morf_map());
  if (!record) return std::unexpected(record.error());
  return write_legacy_morf_map(*record, path);
}

Result<void> encrypt_codec_to_binary_file(const SarfCodec& codec, std::string_view path) {
  auto record = encrypt_binary_morf_map(codec.morf_map());
  if (!record) return std::unexpected(record.error());
  return write_binary_morf_map(*record, path);
}

}  // namespace quarnelith
