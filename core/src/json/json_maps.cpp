/*
 * Reads and writes the morpheme map as a JSON object of strings: parse_object_of hands each member
 * value to read_string, and a compact JsonWriter emits the pairs.
 */
#include "json/json_maps.hpp"

#include "json/json_struct.hpp"
#include "json/json_writer.hpp"

namespace quarnelith {

CoreError to_json_core_error(const JsonError& error) { return CoreError::json(error.text()); }

JsonResult<MorfMap> parse_morf_map_json(std::string_view text) {
  return parse_object_of<MorfMap>(text, [](JsonReader& reader) -> JsonResult<std::string> {
    std::string value;
    if (auto r = reader.read_string(value, "a string"); !r) return std::unexpected(r.error());
    return value;
  });
}

std::string write_morf_map_json_compact(const MorfMap& map) {
  size_t size = 2;
  // Capacity guess: braces, then per member two quote pairs, a colon and a comma; escaped bytes
  // may still grow it.
  for (const auto& [k, v] : map) size += k.size() + v.size() + 6;
  JsonWriter writer(JsonStyle::kCompact, size);
  writer.begin_object();
  for (const auto& [k, v] : map) {
    writer.key(k);
    writer.string_value(v);
  }
  writer.end_object();
  return std::move(writer).take();
}

}  // namespace quarnelith
