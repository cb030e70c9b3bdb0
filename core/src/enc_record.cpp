/*
 * Reads and writes the JSON form of an EncryptedMorfMap record. deserialize_encrypted_morf_map
 * peeks at the first non-space byte, takes one nesting level with begin_nested, and hands off to
 * either the positional array reader or the named-member object reader. Each reader fills the five
 * strings and the count through read_field, and calls end_nested only on success.
 * parse_encrypted_morf_map_json also rejects anything but white space after the value, and
 * read_encrypted_morf_map_text turns any JSON error into a crypto CoreError. The writer emits the
 * six members in kFieldNames order, pretty-printed.
 */
#include "enc_record.hpp"

#include <limits>

#include "json_writer.hpp"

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
// Index of the count in kFieldNames. The only non-string member comes last, so this is also the
// number of string members, and the writer's loop relies on that.
constexpr int kNumMorphemes = 5;

// Maps indices 0..4 to the matching string member and any other index to null. read_field only
// asks for indices other than kNumMorphemes.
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

// Index kNumMorphemes takes an unsigned integer. Indices 0..4 take a JSON string, parsed straight
// into the member that string_field returns.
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

// Linear search over the six names. Any other name gives -1, and the object reader skips that
// member's value.
int field_index(std::string_view name) {
  for (int i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[i] == name) return i;
  }
  return -1;
}

// Expects exactly six elements in kFieldNames order. A short array such as ["1.0", "AES-256-GCM",
// "x"] fails with "invalid length 3", the number of elements read. A seventh element makes end_seq
// fail with trailing characters.
JsonResult<EncryptedMorfMap> read_array_form(JsonReader& reader) {
  EncryptedMorfMap record;
  bool first = true;
  for (int i = 0; i < kFieldCount; ++i) {
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      return std::unexpected(reader.seq_shape_error(
          "invalid length " + std::to_string(i) + ", expected struct EncryptedMorfMap with " +
          std::to_string(kFieldCount) + " elements"));
    }
    if (auto r = read_field(reader, i, record); !r) return std::unexpected(r.error());
  }
  if (auto r = reader.end_seq(); !r) return std::unexpected(r.error());
  reader.end_nested();
  return record;
}

JsonResult<EncryptedMorfMap> read_object_form(JsonReader& reader) {
  EncryptedMorfMap record;
  bool seen[kFieldCount] = {};
  bool first = true;
  std::string key;
  for (;;) {
    auto more = reader.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const int index = field_index(key);
    // Only known names are checked for repeats; a repeated unknown member is skipped each time it
    // appears.
    if (index >= 0 && seen[index]) {
      // Reported before the repeated member's value is looked at.
      return std::unexpected(
          reader.map_shape_error("duplicate field `" + std::string(kFieldNames[index]) + "`"));
    }
    if (auto r = reader.object_colon(); !r) return std::unexpected(r.error());
    if (index < 0) {
      if (auto r = reader.skip_value(); !r) return std::unexpected(r.error());
      continue;
    }
    seen[index] = true;
    if (auto r = read_field(reader, index, record); !r) return std::unexpected(r.error());
  }
  // Checked only after the closing brace is seen, and in kFieldNames order, so when several
  // members are absent the first in that order is named.
  for (int i = 0; i < kFieldCount; ++i) {
    if (!seen[i]) {
      return std::unexpected(
          reader.map_shape_error("missing field `" + std::string(kFieldNames[i]) + "`"));
    }
  }
  if (auto r = reader.end_map(); !r) return std::unexpected(r.error());
  reader.end_nested();
  return record;
}

}  // namespace

std::string_view expecting_encrypted_morf_map() noexcept { return "struct EncryptedMorfMap"; }

JsonResult<EncryptedMorfMap> deserialize_encrypted_morf_map(JsonReader& reader) {
  const int c = reader.skip_ws();
  if (c == JsonReader::kEof) {
    return std::unexpected(reader.peek_error(JsonErrc::kEofWhileParsingValue));
  }
  if (c != '[' && c != '{') {
    return std::unexpected(reader.invalid_type(expecting_encrypted_morf_map()));
  }
  // Consumes the opening bracket and counts one nesting level; the chosen reader consumes the
  // closing one.
  if (auto r = reader.begin_nested(); !r) return std::unexpected(r.error());
  return c == '[' ? read_array_form(reader) : read_object_form(reader);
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
  // Reserves 192 bytes beyond the length of data, the one member whose size grows with the
  // ciphertext.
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
