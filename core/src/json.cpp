/*
 * A byte-level JSON reader that callers drive one token at a time. skip_ws peeks at the next byte,
 * read_string and read_unsigned read scalars, next_element, next_key, object_colon, end_seq and
 * end_map walk containers, begin_nested counts depth, and skip_value discards any value the caller
 * has no use for. The reader's state is a cursor p_ into the caller's text plus a depth counter
 * and scratch buffers, so the text must stay alive and unchanged while the reader is used. Every
 * failure becomes a JsonError whose line and column error_at computes from a byte index, and the
 * message text comes from the kErrcMessages table.
 */
#include "json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace quarnelith {

namespace {

// One row of the message table: an error code and its fixed text.
struct ErrcMessage {
  JsonErrc code;
  std::string_view message;
};

// One row per code, in the enum's order; json_errc_message checks the pairing.
constexpr ErrcMessage kErrcMessages[] = {
    {JsonErrc::kEofWhileParsingList, "EOF while parsing a list"},
    {JsonErrc::kEofWhileParsingObject, "EOF while parsing an object"},
    {JsonErrc::kEofWhileParsingString, "EOF while parsing a string"},
    {JsonErrc::kEofWhileParsingValue, "EOF while parsing a value"},
    {JsonErrc::kExpectedColon, "expected `:`"},
    {JsonErrc::kExpectedListCommaOrEnd, "expected `,` or `]`"},
    {JsonErrc::kExpectedObjectCommaOrEnd, "expected `,` or `}`"},
    {JsonErrc::kExpectedSomeIdent, "expected ident"},
    {JsonErrc::kExpectedSomeValue, "expected value"},
    {JsonErrc::kInvalidEscape, "invalid escape"},
    {JsonErrc::kInvalidNumber, "invalid number"},
    {JsonErrc::kNumberOutOfRange, "number out of range"},
    {JsonErrc::kInvalidUnicodeCodePoint, "invalid unicode code point"},
    {JsonErrc::kControlCharacterWhileParsingString,
     "control character (\\u0000-\\u001F) found while parsing a string"},
    {JsonErrc::kKeyMustBeAString, "key must be a string"},
    {JsonErrc::kLoneLeadingSurrogateInHexEscape, "lone leading surrogate in hex escape"},
    {JsonErrc::kTrailingComma, "trailing comma"},
    {JsonErrc::kTrailingCharacters, "trailing characters"},
    {JsonErrc::kUnexpectedEndOfHexEscape, "unexpected end of hex escape"},
    {JsonErrc::kRecursionLimitExceeded, "recursion limit exceeded"},
};

// Compile-time check that row i holds code i, because json_errc_message indexes the table directly
// by the enum value.
constexpr bool errc_table_in_order() {
  for (size_t i = 0; i < std::size(kErrcMessages); ++i) {
    if (static_cast<size_t>(kErrcMessages[i].code) != i) return false;
  }
  return true;
}
static_assert(errc_table_in_order(), "kErrcMessages must list the codes in enum order");

inline bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }
// Only the four JSON white-space bytes count here, not the wider Unicode White_Space set.
inline bool is_ws(uint8_t b) { return b == ' ' || b == '\n' || b == '\t' || b == '\r'; }

// Bytes a string copies without a second look: printable ASCII other than '"' and '\\'.
constexpr auto kPlainStringByte = [] {
  // Control bytes, '"', '\\' and every byte at or above 0x80 stay false. High bytes are then
  // handled by the UTF-8 check in parse_string and skip_string.
  std::array<bool, 256> t{};
  for (int b = 0x20; b < 0x80; ++b) t[b] = b != '"' && b != '\\';
  return t;
}();

// Gives -1 for any byte that is not a hex digit, and callers test for that.
constexpr int8_t hex_value(uint8_t b) {
  if (b >= '0' && b <= '9') return static_cast<int8_t>(b - '0');
  if (b >= 'a' && b <= 'f') return static_cast<int8_t>(b - 'a' + 10);
  if (b >= 'A' && b <= 'F') return static_cast<int8_t>(b - 'A' + 10);
  return -1;
}

// Length of the well-formed UTF-8 sequence whose lead byte (>= 0x80) is at p, or 0.
inline size_t utf8_sequence_length(const uint8_t* p, const uint8_t* end) {
  // Only the second byte gets a narrowed range; later bytes need just the 10xxxxxx pattern. For
  // example, E0 80 80 is rejected as overlong because 80 < A0, and ED A0 80 is rejected as a
  // surrogate because A0 > 9F. A truncated sequence also gives 0.
  const uint8_t b0 = p[0];
  const size_t avail = static_cast<size_t>(end - p);
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return avail >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
  }
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (avail < 3) return 0;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    return p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (avail < 4) return 0;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    return p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80 ? 4 : 0;
  }
  return 0;
}

// Byte-by-byte UTF-8 encoder for escapes. parse_unicode_escape only yields scalar values, so the
// four-byte branch sees 0x10000..0x10FFFF.
void append_utf8_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The value of a JSON number text (already checked against the grammar). A magnitude beyond
// the double range gives infinity, one below it a zero of the number's sign.
double number_text_to_double(const char* first, const char* last) {
  double value = 0;
  // Only the out-of-range case is handled below; any other result is taken as the value.
  const auto [ptr, ec] = std::from_chars(first, last, value);
  (void)ptr;
  if (ec != std::errc::result_out_of_range) return value;
  // Out of range: decide between overflow and underflow from the decimal exponent of the
  // first non-zero digit; the two cases lie hundreds of decades apart.
  const bool negative = *first == '-';
  long long int_digits = 0, frac_digits = 0;
  long long lead_int_index = 0;   // 1-based index of the first non-zero integer digit, or 0
  long long lead_frac_index = 0;  // 1-based index of the first non-zero fraction digit, or 0
  bool in_fraction = false;
  const char* p = negative ? first + 1 : first;
  for (; p < last && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      in_fraction = true;
      continue;
    }
    if (in_fraction) {
      ++frac_digits;
      if (*p != '0' && lead_int_index == 0 && lead_frac_index == 0) lead_frac_index = frac_digits;
    } else {
      ++int_digits;
      if (*p != '0' && lead_int_index == 0) lead_int_index = int_digits;
    }
  }
  // Worked cases: "123e400" gives int_digits 3 and lead_int_index 1, so 3 - 1 + 400 = 402 > 0 and
  // the result is infinity. "0.00012e-400" gives lead_frac_index 4, so -4 - 400 < 0 and the result
  // is zero. The exponent is capped at 10^12 so that accumulating its digits cannot overflow.
  long long exp10 = 0;
  if (p < last) {
    ++p;
    bool exp_negative = false;
    if (*p == '+' || *p == '-') exp_negative = *p++ == '-';
    for (; p < last; ++p) exp10 = std::min<long long>(exp10 * 10 + (*p - '0'), 1'000'000'000'000);
    if (exp_negative) exp10 = -exp10;
  }
  bool overflow = false;
  // A text whose digits are all zero has neither index set, stays non-overflowing, and yields a
  // signed zero.
  if (lead_int_index != 0) overflow = int_digits - lead_int_index + exp10 > 0;
  else if (lead_frac_index != 0) overflow = -lead_frac_index + exp10 > 0;
  const double magnitude = overflow ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

}  // namespace

std::string_view json_errc_message(JsonErrc code) noexcept {
  return kErrcMessages[static_cast<size_t>(code)].message;
}

// Formats an error as "<message> at line <line> column <column>".
std::string JsonError::text() const {
  std::string out = message;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

JsonReader::JsonReader(std::string_view text) noexcept
    : begin_(reinterpret_cast<const uint8_t*>(text.data())),
      p_(begin_),
      end_(begin_ + text.size()) {}

// Returns the next non-white-space byte as 0..255 without consuming it, leaving the cursor on it,
// or kEof when only white space remains.
int JsonReader::skip_ws() noexcept {
  while (p_ < end_) {
    const uint8_t b = *p_;
    if (!is_ws(b)) return b;
    ++p_;
  }
  return kEof;
}

// --- Errors ------------------------------------------------------------------------------

JsonError JsonReader::error_at(std::string message, size_t index) const {
  const uint8_t* stop = begin_ + index;
  const uint8_t* line_start = begin_;
  uint64_t line = 1;
  for (const uint8_t* q = begin_; q < stop; ++q) {
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  }
  return JsonError{std::move(message), line, static_cast<uint64_t>(stop - line_start)};
}

JsonError JsonReader::error(JsonErrc code) const {
  return error_at(std::string(json_errc_message(code)), offset());
}

JsonError JsonReader::peek_error(JsonErrc code) const {
  // Points one byte past the cursor, clamped to the text length, so a fault in the byte under the
  // cursor is reported just after it; at end of text the position is the text length.
  const size_t size = static_cast<size_t>(end_ - begin_);
  return error_at(std::string(json_errc_message(code)), std::min(size, offset() + 1));
}

JsonError JsonReader::custom_error(std::string message) const {
  return error_at(std::move(message), offset());
}

JsonError JsonReader::seq_shape_error(std::string message) {
  (void)end_seq();
  return custom_error(std::move(message));
}

JsonError JsonReader::map_shape_error(std::string message) {
  (void)end_map();
  return custom_error(std::move(message));
}

// --- Strings -----------------------------------------------------------------------------

JsonResult<uint16_t> JsonReader::hex_escape() {
  if (end_ - p_ < 4) {
    p_ = end_;
    return std::unexpected(error(JsonErrc::kEofWhileParsingString));
  }
  uint16_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const int8_t v = hex_value(*p_++);
    if (v < 0) return std::unexpected(error(JsonErrc::kInvalidEscape));
    n = static_cast<uint16_t>((n << 4) | v);
  }
  return n;
}

JsonResult<char32_t> JsonReader::parse_unicode_escape() {
  auto n1 = hex_escape();
  if (!n1) return std::unexpected(n1.error());
  // A trailing surrogate with no leading one before it is reported under the same code as an
  // unpaired leading one.
  if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) {
    return std::unexpected(error(JsonErrc::kLoneLeadingSurrogateInHexEscape));
  }
  // Any non-surrogate BMP value is returned as is.
  if (*n1 < 0xD800 || *n1 > 0xDBFF) return static_cast<char32_t>(*n1);
  // A leading surrogate must be followed at once by an escaped trailing one.
  for (const uint8_t expected : {uint8_t{'\\'}, uint8_t{'u'}}) {
    if (p_ == end_) return std::unexpected(error(JsonErrc::kEofWhileParsingString));
    if (*p_++ != expected) return std::unexpected(error(JsonErrc::kUnexpectedEndOfHexEscape));
  }
  auto n2 = hex_escape();
  if (!n2) return std::unexpected(n2.error());
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) {
    return std::unexpected(error(JsonErrc::kLoneLeadingSurrogateInHexEscape));
  }
  return 0x10000 + ((static_cast<char32_t>(*n1 - 0xD800) << 10) | (*n2 - 0xDC00));
}

// Called with the cursor just past the opening quote, and leaves it past the closing quote. Plain
// runs are copied in bulk from run to the cursor, and escapes are appended decoded. After an
// error, out holds whatever was decoded so far.
JsonResult<void> JsonReader::parse_string(std::string& out) {
  out.clear();
  const uint8_t* run = p_;  // first byte not yet copied to out
  bool invalid_utf8 = false;
  for (;;) {
    while (p_ < end_) {
      const uint8_t b = *p_;
      if (kPlainStringByte[b]) {
        ++p_;
      } else if (b >= 0x80) {
        const size_t len = utf8_sequence_length(p_, end_);
        // An ill-formed sequence is reported once the string is complete, so that a missing
        // closing quote or a bad escape later in it takes precedence.
        if (len == 0) invalid_utf8 = true;
        p_ += len == 0 ? 1 : len;
      } else {
        break;
      }
    }
    if (p_ == end_) return std::unexpected(error(JsonErrc::kEofWhileParsingString));
    const uint8_t b = *p_;
    if (b == '"') {
      out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p_ - run));
      ++p_;
      if (invalid_utf8) return std::unexpected(error(JsonErrc::kInvalidUnicodeCodePoint));
      return {};
    }
    // The scan stopped on a byte that is neither plain, high, '"' nor '\\', which leaves only
    // control bytes below 0x20.
    if (b != '\\') {
      ++p_;
      return std::unexpected(error(JsonErrc::kControlCharacterWhileParsingString));
    }
    // The pending run is flushed before the escape is decoded, so output order matches input
    // order.
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p_ - run));
    ++p_;
    if (p_ == end_) return std::unexpected(error(JsonErrc::kEofWhileParsingString));
    switch (*p_++) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto cp = parse_unicode_escape();
        if (!cp) return std::unexpected(cp.error());
        append_utf8_code_point(out, *cp);
        break;
      }
      default: return std::unexpected(error(JsonErrc::kInvalidEscape));
    }
    // The next plain run starts after the escape.
    run = p_;
  }
}

// Unlike parse_string, this lets bytes at or above 0x80 through without a UTF-8 check, so
// ill-formed UTF-8 inside a skipped string is not reported.
JsonResult<void> JsonReader::skip_string() {
  for (;;) {
    while (p_ < end_ && (kPlainStringByte[*p_] || *p_ >= 0x80)) ++p_;
    if (p_ == end_) return std::unexpected(error(JsonErrc::kEofWhileParsingString));
    const uint8_t b = *p_++;
    if (b == '"') return {};
    if (b != '\\') return std::unexpected(error(JsonErrc::kControlCharacterWhileParsingString));
    if (p_ == end_) return std::unexpected(error(JsonErrc::kEofWhileParsingString));
    switch (*p_++) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': {
        // A skipped string is not decoded, so only the four hex digits are checked.
        auto n = hex_escape();
        if (!n) return std::unexpected(n.error());
        break;
      }
      default: return std::unexpected(error(JsonErrc::kInvalidEscape));
    }
  }
}

// --- Literals and numbers ----------------------------------------------------------------

JsonResult<void> JsonReader::parse_ident(std::string_view rest) {
  // Matches the rest of a literal after the caller consumed its first letter. For example, "nul"
  // at end of text gives an EOF error, while "nulx" gives expected ident. Bytes after the literal
  // are left to the next token check.
  for (const char expected : rest) {
    if (p_ == end_) return std::unexpected(error(JsonErrc::kEofWhileParsingValue));
    if (*p_++ != static_cast<uint8_t>(expected)) {
      return std::unexpected(error(JsonErrc::kExpectedSomeIdent));
    }
  }
  return {};
}

JsonResult<JsonReader::Number> JsonReader::parse_integer(bool positive) {
  // When negative, the caller has already consumed '-'. start backs up over it, so
  // number_text_to_double sees the sign.
  const uint8_t* start = positive ? p_ : p_ - 1;
  if (p_ == end_) return std::unexpected(error(JsonErrc::kEofWhileParsingValue));
  const uint8_t first = *p_++;
  uint64_t significand = 0;
  bool is_float = false;
  bool nonzero_digit = false;
  if (first == '0') {
    // "01" is rejected; the position is reported just past the second digit.
    if (p_ < end_ && is_digit(*p_)) return std::unexpected(peek_error(JsonErrc::kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    significand = first - '0';
    nonzero_digit = true;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    while (p_ < end_ && is_digit(*p_)) {
      const uint64_t digit = *p_ - '0';
      // The 64-bit maximum is 18446744073709551615. For 18446744073709551616, the last digit meets
      // significand == kMax / 10 with 6 > 5, so the number switches to the double path.
      if (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10)) {
        // Beyond 64 bits the integer is read as a double.
        is_float = true;
        while (p_ < end_ && is_digit(*p_)) ++p_;
        break;
      }
      significand = significand * 10 + digit;
      ++p_;
    }
  } else {
    return std::unexpected(error(JsonErrc::kInvalidNumber));
  }

  if (p_ < end_ && *p_ == '.') {
    is_float = true;
    ++p_;
    const uint8_t* digits = p_;
    while (p_ < end_ && is_digit(*p_)) {
      if (*p_ != '0') nonzero_digit = true;
      ++p_;
    }
    // A '.' with no digit after it, as in "1." or "1.e5".
    if (p_ == digits) {
      return std::unexpected(peek_error(p_ < end_ ? JsonErrc::kInvalidNumber
                                                  : JsonErrc::kEofWhileParsingValue));
    }
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_float = true;
    ++p_;
    bool positive_exp = true;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) positive_exp = *p_++ == '+';
    if (p_ == end_) return std::unexpected(error(JsonErrc::kEofWhileParsingValue));
    if (!is_digit(*p_++)) return std::unexpected(error(JsonErrc::kInvalidNumber));
    int32_t exp = p_[-1] - '0';
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    while (p_ < end_ && is_digit(*p_)) {
      const int32_t digit = *p_++ - '0';
      if (exp > kMax / 10 || (exp == kMax / 10 && digit > kMax % 10)) {
        // An exponent beyond 32 bits: a non-zero value overflows at once, anything else is 0.
        if (nonzero_digit && positive_exp) {
          return std::unexpected(error(JsonErrc::kNumberOutOfRange));
        }
        while (p_ < end_ && is_digit(*p_)) ++p_;
        // The result is a zero carrying the number's sign, and the remaining exponent digits are
        // skipped.
        return Number{NumberKind::kFloat, 0, 0, positive ? 0.0 : -0.0};
      }
      exp = exp * 10 + digit;
    }
  }

  if (!is_float) {
    if (positive) return Number{NumberKind::kUnsigned, significand, 0, 0};
    // -0 and magnitudes beyond the int64 range are read as doubles.
    const auto negated = static_cast<int64_t>(0 - significand);
    if (negated >= 0) {
      return Number{NumberKind::kFloat, 0, 0, -static_cast<double>(significand)};
    }
    return Number{NumberKind::kSigned, 0, negated, 0};
  }
  const double value = number_text_to_double(reinterpret_cast<const char*>(start),
                                             reinterpret_cast<const char*>(p_));
  // Only overflow is an error; underflow has already become a signed zero.
  if (std::isinf(value)) return std::unexpected(error(JsonErrc::kNumberOutOfRange));
  return Number{NumberKind::kFloat, 0, 0, value};
}

JsonResult<void> JsonReader::skip_number() {
  // Mirrors the grammar checks of parse_integer without computing a value; a skipped number
  // is never out of range.
  const int first = p_ < end_ ? *p_ : 0;
  // At end of text, first is 0, which falls into the invalid-number branch, so a lone "-" is
  // rejected here.
  if (p_ < end_) ++p_;
  if (first == '0') {
    if (p_ < end_ && is_digit(*p_)) return std::unexpected(peek_error(JsonErrc::kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return std::unexpected(error(JsonErrc::kInvalidNumber));
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    const uint8_t* digits = p_;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    if (p_ == digits) return std::unexpected(peek_error(JsonErrc::kInvalidNumber));
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    const int next = p_ < end_ ? *p_ : 0;
    if (p_ < end_) ++p_;
    if (!is_digit(static_cast<uint8_t>(next))) {
      return std::unexpected(error(JsonErrc::kInvalidNumber));
    }
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  return {};
}

// Gives the wording used in type errors, such as integer `42` or floating point `1.5`; doubles are
// formatted with format_double_shortest.
std::string JsonReader::describe_number(const Number& n) const {
  switch (n.kind) {
    case NumberKind::kUnsigned: return "integer `" + std::to_string(n.u) + "`";
    case NumberKind::kSigned: return "integer `" + std::to_string(n.i) + "`";
    case NumberKind::kFloat: break;
  }
  return "floating point `" + format_double_shortest(n.f) + "`";
}

// --- Whole values ------------------------------------------------------------------------

JsonError JsonReader::invalid_type(std::string_view expected) {
  // Consumes the offending scalar in order to name it, so the error position falls just after it;
  // a malformed scalar yields its own parse error instead. Containers are named from their opening
  // byte alone, without being consumed. For example, expecting "a string" and finding 42 gives
  // "invalid type: integer `42`, expected a string".
  std::string found;
  const int c = p_ < end_ ? *p_ : kEof;
  switch (c) {
    case 'n':
    case 't':
    case 'f': {
      ++p_;
      const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
      if (auto r = parse_ident(rest); !r) return r.error();
      found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      const bool positive = c != '-';
      if (!positive) ++p_;
      auto n = parse_integer(positive);
      if (!n) return n.error();
      found = describe_number(*n);
      break;
    }
    case '"': {
      ++p_;
      if (auto r = parse_string(scratch_); !r) return r.error();
      found = "string ";
      append_found_string(found, scratch_);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return peek_error(JsonErrc::kExpectedSomeValue);
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return custom_error(std::move(message));
}

JsonResult<void> JsonReader::read_string(std::string& out, std::string_view expected) {
  const int c = skip_ws();
  if (c == kEof) return std::unexpected(peek_error(JsonErrc::kEofWhileParsingValue));
  // Any non-string value is named and reported through invalid_type.
  if (c != '"') return std::unexpected(invalid_type(expected));
  ++p_;
  return parse_string(out);
}

JsonResult<uint64_t> JsonReader::read_unsigned(uint64_t max, std::string_view expected) {
  const int c = skip_ws();
  if (c == kEof) return std::unexpected(peek_error(JsonErrc::kEofWhileParsingValue));
  // Fast path for the common small non-negative integer.
  if (c >= '1' && c <= '9') {
    const uint8_t* q = p_;
    uint64_t v = 0;
    int n = 0;
    // Eighteen digits stay below 10^18, well inside 64 bits, so this loop cannot overflow.
    while (q < end_ && n < 18 && is_digit(*q)) {
      v = v * 10 + (*q++ - '0');
      ++n;
    }
    // A nineteenth digit, a fraction or an exponent sends the number to the full parser, which
    // then handles range and float cases.
    const bool ends_here = q == end_ || (!is_digit(*q) && *q != '.' && *q != 'e' && *q != 'E');
    if (ends_here && v <= max) {
      p_ = q;
      return v;
    }
  }
  JsonResult<Number> n;
  if (c == '-') {
    ++p_;
    n = parse_integer(false);
  } else if (is_digit(static_cast<uint8_t>(c))) {
    n = parse_integer(true);
  } else {
    return std::unexpected(invalid_type(expected));
  }
  if (!n) return std::unexpected(n.error());
  if (n->kind == NumberKind::kUnsigned && n->u <= max) return n->u;
  // With max 255, "300" gives "invalid value: integer `300`" and "-1" gives "invalid value:
  // integer `-1`". Doubles, including "-0" and "1.5", are type errors instead.
  std::string message = n->kind == NumberKind::kFloat ? "invalid type: " : "invalid value: ";
  message += describe_number(*n);
  message += ", expected ";
  message += expected;
  return std::unexpected(custom_error(std::move(message)));
}

// Discards one complete value. enclosing caches the innermost open container, and skip_stack_
// holds the ones outside it. Traced on [1,{"a":2}]: the '[' opens, 1 is skipped, and the comma is
// eaten. Then '{' pushes '[', the key and colon are read, and 2 is skipped. Finally '}' pops '[',
// and ']' empties the stack and returns.
JsonResult<void> JsonReader::skip_value() {
  // Open brackets live on skip_stack_ rather than the call stack, so nesting depth costs one
  // byte of heap per level and cannot overflow the stack.
  skip_stack_.clear();
  uint8_t enclosing = 0;  // the container whose member or element was just read, if any
  for (;;) {
    const int c = skip_ws();
    if (c == kEof) return std::unexpected(peek_error(JsonErrc::kEofWhileParsingValue));
    uint8_t frame = 0;
    switch (c) {
      case 'n': case 't': case 'f': {
        ++p_;
        if (auto r = parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !r) return r;
        break;
      }
      case '-':
        ++p_;
        [[fallthrough]];
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (auto r = skip_number(); !r) return r;
        break;
      case '"':
        ++p_;
        if (auto r = skip_string(); !r) return r;
        break;
      case '[':
      case '{':
        // The current container moves onto the stack before the new one becomes current, so the
        // stack only ever holds outer levels.
        if (enclosing != 0) skip_stack_.push_back(enclosing);
        enclosing = 0;
        ++p_;
        frame = static_cast<uint8_t>(c);
        break;
      default:
        return std::unexpected(peek_error(JsonErrc::kExpectedSomeValue));
    }

    bool accept_comma;
    if (frame != 0) {
      accept_comma = false;
    } else if (enclosing != 0) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!skip_stack_.empty()) {
      frame = skip_stack_.back();
      skip_stack_.pop_back();
      accept_comma = true;
    } else {
      // A top-level scalar is complete once it has been read.
      return {};
    }

    // Close every container that ends here; stop at the comma or first member of the next.
    for (;;) {
      const int d = skip_ws();
      if (d == ',' && accept_comma) {
        ++p_;
        break;
      }
      const bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
      if (!closes) {
        if (d == kEof) {
          return std::unexpected(peek_error(frame == '[' ? JsonErrc::kEofWhileParsingList
                                                         : JsonErrc::kEofWhileParsingObject));
        }
        // Right after an opening bracket, accept_comma is false, so a non-closing byte ends the
        // loop there and the first element or key is read next.
        if (accept_comma) {
          return std::unexpected(peek_error(frame == '[' ? JsonErrc::kExpectedListCommaOrEnd
                                                         : JsonErrc::kExpectedObjectCommaOrEnd));
        }
        break;
      }
      ++p_;
      // Closing the outermost container finishes the value.
      if (skip_stack_.empty()) return {};
      frame = skip_stack_.back();
      skip_stack_.pop_back();
      accept_comma = true;
    }

    // Inside an object, each member's key and colon are read here, so the next pass reads the
    // member's value.
    if (frame == '{') {
      const int k = skip_ws();
      if (k == kEof) return std::unexpected(peek_error(JsonErrc::kEofWhileParsingObject));
      if (k != '"') return std::unexpected(peek_error(JsonErrc::kKeyMustBeAString));
      ++p_;
      if (auto r = skip_string(); !r) return r;
      if (auto r = object_colon(); !r) return r;
    }
    enclosing = frame;
  }
}

// --- Arrays and objects ------------------------------------------------------------------

JsonResult<void> JsonReader::begin_nested() {
  // Checks the depth counter before consuming the opening bracket, so the limit error points just
  // past it. enc_record's readers call end_nested after the matching close.
  if (--depth_left_ == 0) return std::unexpected(peek_error(JsonErrc::kRecursionLimitExceeded));
  ++p_;
  return {};
}

// Set first to true before the first call. The method returns false at ']' without consuming it,
// leaving it for end_seq. A comma is taken only between elements, so "[1 2]" fails with expected
// `,` or `]` and "[1,]" fails with trailing comma.
JsonResult<bool> JsonReader::next_element(bool& first) {
  int c = skip_ws();
  if (c == ']') return false;
  if (c == ',' && !first) {
    ++p_;
    c = skip_ws();
  } else if (c == kEof) {
    return std::unexpected(peek_error(JsonErrc::kEofWhileParsingList));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error(JsonErrc::kExpectedListCommaOrEnd));
  }
  if (c == ']') return std::unexpected(peek_error(JsonErrc::kTrailingComma));
  if (c == kEof) return std::unexpected(peek_error(JsonErrc::kEofWhileParsingValue));
  return true;
}

// Same protocol as next_element for objects, with the key parsed into key. Any non-string key
// fails with "key must be a string".
JsonResult<bool> JsonReader::next_key(bool& first, std::string& key) {
  int c = skip_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    ++p_;
    c = skip_ws();
  } else if (c == kEof) {
    return std::unexpected(peek_error(JsonErrc::kEofWhileParsingObject));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error(JsonErrc::kExpectedObjectCommaOrEnd));
  }
  if (c == '"') {
    ++p_;
    if (auto r = parse_string(key); !r) return std::unexpected(r.error());
    return true;
  }
  if (c == '}') return std::unexpected(peek_error(JsonErrc::kTrailingComma));
  if (c == kEof) return std::unexpected(peek_error(JsonErrc::kEofWhileParsingValue));
  return std::unexpected(peek_error(JsonErrc::kKeyMustBeAString));
}

JsonResult<void> JsonReader::object_colon() {
  const int c = skip_ws();
  if (c == ':') {
    ++p_;
    return {};
  }
  return std::unexpected(peek_error(c == kEof ? JsonErrc::kEofWhileParsingObject
                                              : JsonErrc::kExpectedColon));
}

// Used when no more elements are wanted. A comma followed by ']' is a trailing comma; a comma
// followed by anything else means an extra element and is reported as trailing characters.
JsonResult<void> JsonReader::end_seq() {
  const int c = skip_ws();
  if (c == ']') {
    ++p_;
    return {};
  }
  if (c == ',') {
    ++p_;
    return std::unexpected(peek_error(skip_ws() == ']' ? JsonErrc::kTrailingComma
                                                       : JsonErrc::kTrailingCharacters));
  }
  return std::unexpected(peek_error(c == kEof ? JsonErrc::kEofWhileParsingList
                                              : JsonErrc::kTrailingCharacters));
}

// The object readers reach this only after next_key has seen '}', which this consumes.
JsonResult<void> JsonReader::end_map() {
  const int c = skip_ws();
  if (c == '}') {
    ++p_;
    return {};
  }
  if (c == ',') return std::unexpected(peek_error(JsonErrc::kTrailingComma));
  return std::unexpected(peek_error(c == kEof ? JsonErrc::kEofWhileParsingObject
                                              : JsonErrc::kTrailingCharacters));
}

JsonResult<void> JsonReader::end() {
  // Only white space may follow the top-level value.
  if (skip_ws() != kEof) return std::unexpected(peek_error(JsonErrc::kTrailingCharacters));
  return {};
}

}  // namespace quarnelith
