// JsonReader: a pull reader over one JSON text (RFC 8259) with exact diagnostics.
// Every failure is a JsonError: a fixed message and the place where the reader stopped, as
// 1-based line and a byte column (the bytes of that line up to and including the stopping
// byte; 0 when it stopped before the line's first byte). The typed readers of json_maps and
// enc_record are built from the primitives below; the writer lives in json_writer.
// A JsonReader borrows its text and is used by one thread; it never reads outside the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quarnelith {

struct JsonError {
  std::string message;  // e.g. "expected `:`" or "invalid type: null, expected a string"
  uint64_t line = 0;    // 1-based
  uint64_t column = 0;  // bytes of the line up to and including the stopping byte

  // "{message} at line {line} column {column}", the form every caller reports.
  std::string text() const;
};

template <typename T>
using JsonResult = std::expected<T, JsonError>;

// The reader's syntax errors; json.cpp pairs each with its message.
enum class JsonErrc : uint8_t {
  kEofWhileParsingList,                 // "EOF while parsing a list"
  kEofWhileParsingObject,               // "EOF while parsing an object"
  kEofWhileParsingString,               // "EOF while parsing a string"
  kEofWhileParsingValue,                // "EOF while parsing a value"
  kExpectedColon,                       // "expected `:`"
  kExpectedListCommaOrEnd,              // "expected `,` or `]`"
  kExpectedObjectCommaOrEnd,            // "expected `,` or `}`"
  kExpectedSomeIdent,                   // "expected ident": a misspelt true, false or null
  kExpectedSomeValue,                   // "expected value"
  kInvalidEscape,                       // "invalid escape"
  kInvalidNumber,                       // "invalid number"
  kNumberOutOfRange,                    // "number out of range"
  kInvalidUnicodeCodePoint,             // "invalid unicode code point": a string not UTF-8
  kControlCharacterWhileParsingString,  // "control character (\u0000-\u001F) found ..."
  kKeyMustBeAString,                    // "key must be a string"
  kLoneLeadingSurrogateInHexEscape,     // "lone leading surrogate in hex escape"
  kTrailingComma,                       // "trailing comma"
  kTrailingCharacters,                  // "trailing characters"
  kUnexpectedEndOfHexEscape,            // "unexpected end of hex escape"
  kRecursionLimitExceeded,              // "recursion limit exceeded"
};

// The fixed message of a syntax error.
std::string_view json_errc_message(JsonErrc code) noexcept;

class JsonReader {
 public:
  static constexpr int kEof = -1;
  // Arrays and objects read through begin_nested may nest this many levels minus one.
  static constexpr int kMaxDepth = 128;

  explicit JsonReader(std::string_view text) noexcept;

  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Skips JSON white space (space, tab, line feed, carriage return) and returns the next byte
  // without consuming it, or kEof at the end of the text.
  int skip_ws() noexcept;
  // Consumes the byte skip_ws returned. REQUIRES: not at the end.
  void eat() noexcept { ++p_; }

  // --- Whole values -------------------------------------------------------------------------

  // Reads a string value into out (replacing its content), skipping white space first. A value
  // of another kind fails with "invalid type: {found}, expected {expected}".
  JsonResult<void> read_string(std::string& out, std::string_view expected);
  // Reads a non-negative integer no greater than max (e.g. 255 for "u8"). A negative integer or
  // one above max fails with "invalid value: integer `{}`, expected {expected}"; a fraction,
  // an exponent, -0 or an integer beyond 64 bits with "invalid type: floating point ...".
  JsonResult<uint64_t> read_unsigned(uint64_t max, std::string_view expected);
  // Skips one well-formed value of any kind and depth without recursion and without a depth
  // limit (the values of unknown members may be arbitrarily deep).
  JsonResult<void> skip_value();
  // The error for a value of the wrong kind at the next byte (white space already skipped):
  // scalars are consumed and described ("integer `4`", "string \"x\"", "null", ...), arrays and
  // objects are described as "sequence" and "map" without being consumed. A malformed value
  // gives its syntax error instead.
  JsonError invalid_type(std::string_view expected);

  // --- Arrays and objects --------------------------------------------------------------------

  // Enters the array or object whose opening byte skip_ws just returned, consuming it; fails
  // with "recursion limit exceeded" at the kMaxDepth-th level.
  JsonResult<void> begin_nested();
  // Leaves a level entered by begin_nested after its closing byte was read by end_seq/end_map.
  void end_nested() noexcept { ++depth_left_; }
  // Moves to the next element of an array. Returns true when an element follows (the reader is
  // at its first byte) and false at the closing bracket, which is left for end_seq. `first` is
  // the caller's per-array flag, initially true.
  JsonResult<bool> next_element(bool& first);
  // Moves to the next member of an object and reads its name into key. Returns false at the
  // closing brace, which is left for end_map.
  JsonResult<bool> next_key(bool& first, std::string& key);
  // Reads the colon between a member's name and its value.
  JsonResult<void> object_colon();
  // Reads the closing bracket of an array; further elements fail with "trailing characters"
  // ("trailing comma" when only a comma stands before the bracket).
  JsonResult<void> end_seq();
  // Reads the closing brace of an object.
  JsonResult<void> end_map();
  // After the whole value: only white space may follow, else "trailing characters".
  JsonResult<void> end();

  // --- Errors --------------------------------------------------------------------------------

  // Stopped at the last consumed byte.
  JsonError error(JsonErrc code) const;
  // Stopped at the next byte (the end of the text when there is none).
  JsonError peek_error(JsonErrc code) const;
  // A shape error (wrong type, value or length, missing or duplicate field), placed at the last
  // consumed byte.
  JsonError custom_error(std::string message) const;
  // A shape error raised by the reader of a whole array or object before its closing byte was
  // read: the closing byte is read as end_seq/end_map would (their own failure is ignored), then
  // the error is placed there.
  JsonError seq_shape_error(std::string message);
  JsonError map_shape_error(std::string message);

  // Bytes consumed so far.
  size_t offset() const noexcept { return static_cast<size_t>(p_ - begin_); }

 private:
  enum class NumberKind : uint8_t { kUnsigned, kSigned, kFloat };
  struct Number {
    NumberKind kind;
    uint64_t u;  // kUnsigned
    int64_t i;   // kSigned (always negative)
    double f;    // kFloat
  };

  JsonError error_at(std::string message, size_t index) const;
  // REQUIRES: the opening quote was consumed. Decodes escapes, checks UTF-8.
  JsonResult<void> parse_string(std::string& out);
  JsonResult<void> skip_string();
  JsonResult<char32_t> parse_unicode_escape();
  JsonResult<uint16_t> hex_escape();
  JsonResult<void> parse_ident(std::string_view rest);
  // REQUIRES: a leading '-' was consumed when !positive.
  JsonResult<Number> parse_integer(bool positive);
  // The rest of a number after its integer digits (significand so far).
  JsonResult<Number> parse_number(bool positive, uint64_t significand);
  JsonResult<Number> float_number(JsonResult<double> value);
  JsonResult<double> parse_long_integer(bool positive, uint64_t significand);
  JsonResult<double> parse_decimal(bool positive, uint64_t significand, int32_t exponent);
  JsonResult<double> parse_exponent(bool positive, uint64_t significand, int32_t starting_exp);
  // parse_exponent at an 'e' or 'E', else double_from_parts.
  JsonResult<double> parse_exponent_or_finish(bool positive, uint64_t significand,
                                              int32_t exponent);
  // significand * 10^exponent, or "number out of range" when that overflows.
  JsonResult<double> double_from_parts(bool positive, uint64_t significand, int32_t exponent);
  // REQUIRES: a leading '-' was consumed when !positive.
  JsonResult<void> skip_number();
  std::string describe_number(const Number& n) const;

  const uint8_t* begin_;
  const uint8_t* p_;
  const uint8_t* end_;
  int depth_left_ = kMaxDepth;
  std::vector<uint8_t> skip_stack_;  // open brackets of skip_value, reused between calls
  std::string scratch_;              // string content read only to describe it in an error
};

// Appends the text that describes a string found where another kind was expected: the string
// between quotation marks, with ", \, and control characters escaped.
void append_found_string(std::string& out, std::string_view s);
// The shortest text that reads back as d, with ".0" on integral values and an exponent outside
// 1e-5 <= |d| < 1e16 ("1.5", "100.0", "-0.0", "1e300").
std::string format_double_shortest(double d);

}  // namespace quarnelith
