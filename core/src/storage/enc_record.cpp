#include "storage/enc_record.hpp"

#include <limits>

#include "json/json_struct.hpp"
#include "json/json_writer.hpp"

// The .enc text as written (values are JSON strings except the bare decimal count):
//
//   {
//     "version": "1.0",
//     "algorithm": "AES-256-GCM",
//     "iv": "<base64 of 12 bytes>",
//     "data": "<base64 of ciphertext-with-tag>",
//     "checksum": "<base64 of 32 bytes>",
//     "num_morphemes": <u64>
//   }
//
// Readers accept any JSON white space between tokens, members in any order, unknown members
// with any well-formed value, and the array form [version, algorithm, iv, data, checksum, n].

namespace quarnelith {

namespace {

constexpr int kFieldCount = 6;
constexpr std::string_view kFieldNames[kFieldCount] = {"version", "algorithm", "iv",
                                                       "data",    "checksum",  "num_morphemes"};
constexpr int kNumMorphemes = 5;

std::string* string_field(EncryptedMorfMap& record, int index) {
  switch (index) {
    case 0: return &record.version;
    case 1: return &record.algorithm;
    case 2: return &record.iv;
    case 3: return &record.data;
    case 4: return &record.checksum;
  }
  return nullptr;
}

JsonResult<void> read_field(JsonReader& reader, int index, EncryptedMorfMap& record) {
  if (index == kNumMorphemes) {
    // The count is a machine-word size; reads accept the whole unsigned 64-bit range.
    auto n = reader.read_unsigned(std::numeric_limits<uint64_t>::max(), "usize");
    if (!n) return std::unexpected(n.error());
    record.num_morphemes = *n;
    return {};
  }
  return reader.read_string(*string_field(record, index), "a string");
}

}  // namespace

std::string_view expecting_encrypted_morf_map() noexcept { return "struct EncryptedMorfMap"; }

JsonResult<EncryptedMorfMap> deserialize_encrypted_morf_map(JsonReader& reader) {
  EncryptedMorfMap record;
  auto read = read_json_record(reader, kFieldNames, expecting_encrypted_morf_map(),
                               [&](JsonReader& r, int i) { return read_field(r, i, record); });
  if (!read) return std::unexpected(read.error());
  return record;
}

JsonResult<EncryptedMorfMap> parse_encrypted_morf_map_json(std::string_view text) {
  JsonReader reader(text);
  auto record = deserialize_encrypted_morf_map(reader);
  if (!record) return record;
  if (auto r = reader.end(); !r) return std::unexpected(r.error());
  return record;
}

Result<EncryptedMorfMap> read_encrypted_morf_map_text(std::string_view text) {
  auto record = parse_encrypted_morf_map_json(text);
  if (!record) {
    return std::unexpected(CoreError::crypto("Invalid encrypted file: " + record.error().text()));
  }
  return std::move(*record);
}

std::string write_encrypted_morf_map_json(const EncryptedMorfMap& record) {
  JsonWriter writer(JsonStyle::kPretty, 192 + record.data.size());
  writer.begin_object();
  const std::string* const strings[] = {&record.version, &record.algorithm, &record.iv,
                                        &record.data, &record.checksum};
  for (int i = 0; i < kNumMorphemes; ++i) {
    writer.key(kFieldNames[i]);
    writer.string_value(*strings[i]);
  }
  writer.key(kFieldNames[kNumMorphemes]);
  writer.uint_value(record.num_morphemes);
  writer.end_object();
  return std::move(writer).take();
}

}  // namespace quarnelith
