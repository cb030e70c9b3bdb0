// Reading a record of named fields from JSON, in either of the two forms a record may take: an
// object (members in any order, unknown members skipped but checked, each field once, every
// field required) or an array of exactly the field values in declaration order.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace quarnelith {

// Reads one record at the reader's position. `fields` are the names in declaration order;
// `expecting` names the record in messages ("struct MergeRule"); read_field(reader, i) reads
// the value of field i. Errors, the first in text order winning: a syntax error, "invalid type:
// {found}, expected {expecting}", "duplicate field `{}`" (before the value is read), "missing
// field `{}`" (the first in declaration order), "invalid length {n}, expected {expecting} with
// {count} elements", "trailing characters"/"trailing comma" after the last array element, or
// read_field's error.
template <typename ReadField>
JsonResult<void> read_json_record(JsonReader& reader, std::span<const std::string_view> fields,
                                  std::string_view expecting, ReadField read_field) {
  const int c = reader.skip_ws();
  if (c == JsonReader::kEof) {
    return std::unexpected(reader.peek_error(JsonErrc::kEofWhileParsingValue));
  }
  if (c != '[' && c != '{') return std::unexpected(reader.invalid_type(expecting));
  if (auto r = reader.begin_nested(); !r) return std::unexpected(r.error());
  const int count = static_cast<int>(fields.size());
  bool first = true;

  if (c == '[') {
    for (int i = 0; i < count; ++i) {
      auto more = reader.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        return std::unexpected(reader.seq_shape_error(
            "invalid length " + std::to_string(i) + ", expected " + std::string(expecting) +
            " with " + std::to_string(count) + " elements"));
      }
      if (auto r = read_field(reader, i); !r) return std::unexpected(r.error());
    }
    if (auto r = reader.end_seq(); !r) return std::unexpected(r.error());
    reader.end_nested();
    return {};
  }

  bool seen[64] = {};  // more fields than any record of ours has
  std::string key;
  for (;;) {
    auto more = reader.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    int index = -1;
    for (int i = 0; i < count; ++i) {
      if (fields[i] == key) index = i;
    }
    if (index >= 0 && seen[index]) {
      return std::unexpected(
          reader.map_shape_error("duplicate field `" + std::string(fields[index]) + "`"));
    }
    if (auto r = reader.object_colon(); !r) return std::unexpected(r.error());
    if (index < 0) {
      if (auto r = reader.skip_value(); !r) return std::unexpected(r.error());
      continue;
    }
    seen[index] = true;
    if (auto r = read_field(reader, index); !r) return std::unexpected(r.error());
  }
  for (int i = 0; i < count; ++i) {
    if (!seen[i]) {
      return std::unexpected(
          reader.map_shape_error("missing field `" + std::string(fields[i]) + "`"));
    }
  }
  if (auto r = reader.end_map(); !r) return std::unexpected(r.error());
  reader.end_nested();
  return {};
}

}  // namespace quarnelith
