// JsonWriter: builds one JSON text, compact (no white space at all) or pretty (two spaces of
// indent per level, one member or element per line, "{}" and "[]" when empty, no final line
// break). Strings escape '"' and '\' with a backslash, U+0008, U+0009, U+000A, U+000C and
// U+000D as \b \t \n \f \r, other characters below U+0020 as \u00xx (lower-case hex), and copy
// every other byte unchanged. A JsonWriter is used by one thread and owns the text it builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnelith {

enum class JsonStyle {
  kCompact,  // {"a":"b","c":[1,2]}
  kPretty,   // two-space indent, one member or element per line
};

class JsonWriter {
 public:
  // reserve: initial capacity of the text.
  explicit JsonWriter(JsonStyle style, size_t reserve = 128);

  // Containers. Calls must nest properly; inside an object, each value is preceded by key().
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  // Scalars: a JSON string of the given bytes, or a bare decimal integer.
  void string_value(std::string_view s);
  void uint_value(uint64_t v);

  const std::string& text() const& { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void before_value();
  void begin(char open);
  void end(char close);
  void newline_indent();

  std::string out_;
  JsonStyle style_;
  std::vector<uint32_t> counts_;  // members or elements written, per open container
  bool after_key_ = false;        // the next value completes a member
};

// Appends s as a JSON string (quotation marks included) with the escapes above.
void append_json_string(std::string& out, std::string_view s);

}  // namespace quarnelith
