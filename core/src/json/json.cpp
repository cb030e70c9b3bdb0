/*
 * Reads JSON text step by step. JsonReader keeps begin_, end_ and a cursor p_, and moves p_
 * forward as the caller asks for a string, an unsigned integer, the next element or key, or a
 * skipped value. Each step returns a JsonResult holding either the value or a JsonError, whose
 * line and column are counted from p_'s offset only when the error is built. Strings are checked
 * for escapes and UTF-8, then decoded into a caller's buffer, and numbers become unsigned, signed
 * or double values. A container is read with begin_nested on its bracket, then a loop of
 * next_element, or of next_key then object_colon, then end_seq or end_map; end follows the top
 * value.
 */
#include "json/json.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quarnelith {

namespace {

// Pairs an error code with the fixed text that json_errc_message returns for it.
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

// Holds only if row i carries the code whose enum value is i, so json_errc_message can index the
// table by the code with no search.
constexpr bool errc_table_in_order() {
  for (size_t i = 0; i < std::size(kErrcMessages); ++i) {
    if (static_cast<size_t>(kErrcMessages[i].code) != i) return false;
  }
  return true;
}
// A reordered or skipped row fails the build here rather than giving a wrong message at run time.
static_assert(errc_table_in_order(), "kErrcMessages must list the codes in enum order");

// Only ASCII digits count; other Unicode digits are not part of JSON numbers.
inline bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }
// Whether significand * 10 + digit exceeds 64 bits.
inline bool significand_overflows(uint64_t significand, uint64_t digit) {
  // Example: kMax / 10 is 1844674407370955161 and kMax % 10 is 5, so that significand still takes
  // the digit 5 but overflows on 6 through 9.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10);
}
// Exactly the four JSON whitespace bytes; form feed and vertical tab are not skipped.
inline bool is_ws(uint8_t b) { return b == ' ' || b == '\n' || b == '\t' || b == '\r'; }

// Bytes a string copies without a second look: printable ASCII other than '"' and '\\'.
constexpr auto kPlainStringByte = [] {
  // Bytes below 0x20 stay false because they are control characters, and bytes from 0x80 stay
  // false so that parse_string sends them through UTF-8 validation.
  std::array<bool, 256> t{};
  for (int b = 0x20; b < 0x80; ++b) t[b] = b != '"' && b != '\\';
  return t;
}();

// Returns -1 for a non-hex byte; hex_escape still folds the low nibble of that -1 into its result
// and discards the result afterwards.
constexpr int8_t hex_value(uint8_t b) {
  if (b >= '0' && b <= '9') return static_cast<int8_t>(b - '0');
  if (b >= 'a' && b <= 'f') return static_cast<int8_t>(b - 'a' + 10);
  if (b >= 'A' && b <= 'F') return static_cast<int8_t>(b - 'A' + 10);
  return -1;
}

// Length of the well-formed UTF-8 sequence whose lead byte (>= 0x80) is at p, or 0.
inline size_t utf8_sequence_length(const uint8_t* p, const uint8_t* end) {
  // The caller guarantees p < end, so p[0] is readable; avail limits the reads of later bytes.
  const uint8_t b0 = p[0];
  const size_t avail = static_cast<size_t>(end - p);
  // Lead bytes 0xC0 and 0xC1 are rejected because they could only encode overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return avail >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
  }
  // Default range of a second byte; the special leads below narrow it.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (avail < 3) return 0;
    // After 0xE0 the second byte must be at least 0xA0 to rule out overlong forms, and after 0xED
    // it must be at most 0x9F to rule out the surrogates U+D800..U+DFFF. Example: E2 82 AC gives
    // 3, while ED A0 80 gives 0.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    return p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (avail < 4) return 0;
    // The 0xF0 floor rules out overlong four-byte forms, and the 0xF4 ceiling keeps the value at
    // or below U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    return p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80 ? 4 : 0;
  }
  // Stray continuation bytes 0x80..0xBF and leads 0xF5..0xFF start no sequence.
  return 0;
}

// Encodes one code point as UTF-8 by range. Example: U+20AC gives E2 82 AC. parse_unicode_escape
// never passes a surrogate, so each value is at most U+10FFFF.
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

// The doubles nearest to 1e0 .. 1e308; a number's value is its decimal significand (at most
// 64 bits, further digits dropped) scaled by one multiplication or division per 308 decades.
constexpr double kPow10[309] = {
    1e000, 1e001, 1e002, 1e003, 1e004, 1e005, 1e006, 1e007, 1e008, 1e009,
    1e010, 1e011, 1e012, 1e013, 1e014, 1e015, 1e016, 1e017, 1e018, 1e019,
    1e020, 1e021, 1e022, 1e023, 1e024, 1e025, 1e026, 1e027, 1e028, 1e029,
    1e030, 1e031, 1e032, 1e033, 1e034, 1e035, 1e036, 1e037, 1e038, 1e039,
    1e040, 1e041, 1e042, 1e043, 1e044, 1e045, 1e046, 1e047, 1e048, 1e049,
    1e050, 1e051, 1e052, 1e053, 1e054, 1e055, 1e056, 1e057, 1e058, 1e059,
    1e060, 1e061, 1e062, 1e063, 1e064, 1e065, 1e066, 1e067, 1e068, 1e069,
    1e070, 1e071, 1e072, 1e073, 1e074, 1e075, 1e076, 1e077, 1e078, 1e079,
    1e080, 1e081, 1e082, 1e083, 1e084, 1e085, 1e086, 1e087, 1e088, 1e089,
    1e090, 1e091, 1e092, 1e093, 1e094, 1e095, 1e096, 1e097, 1e098, 1e099,
    1e100, 1e101, 1e102, 1e103, 1e104, 1e105, 1e106, 1e107, 1e108, 1e109,
    1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119,
    1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
    1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139,
    1e140, 1e141, 1e142, 1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149,
    1e150, 1e151, 1e152, 1e153, 1e154, 1e155, 1e156, 1e157, 1e158, 1e159,
    1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168, 1e169,
    1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179,
    1e180, 1e181, 1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189,
    1e190, 1e191, 1e192, 1e193, 1e194, 1e195, 1e196, 1e197, 1e198, 1e199,
    1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207, 1e208, 1e209,
    1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219,
    1e220, 1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227, 1e228, 1e229,
    1e230, 1e231, 1e232, 1e233, 1e234, 1e235, 1e236, 1e237, 1e238, 1e239,
    1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246, 1e247, 1e248, 1e249,
    1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259,
    1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269,
    1e270, 1e271, 1e272, 1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279,
    1e280, 1e281, 1e282, 1e283, 1e284, 1e285, 1e286, 1e287, 1e288, 1e289,
    1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298, 1e299,
    1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308,
};

}  // namespace

// The code must be one of the enumerators listed in kErrcMessages, because the value is used
// directly as an index.
std::string_view json_errc_message(JsonErrc code) noexcept {
  return kErrcMessages[static_cast<size_t>(code)].message;
}

std::string JsonError::text() const {
  std::string out = message;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

// The reader views the caller's text without owning it, so that text must outlive the reader.
// Bytes are read as uint8_t so that comparisons with 0x80 and above work.
JsonReader::JsonReader(std::string_view text) noexcept
    : begin_(reinterpret_cast<const uint8_t*>(text.data())),
      p_(begin_),
      end_(begin_ + text.size()) {}

// Leaves p_ on the returned byte without consuming it, so each caller decides whether to step over
// it.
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
  // offset() is already past the offending byte that was consumed, so the column is that byte's
  // 1-based position.
  return error_at(std::string(json_errc_message(code)), offset());
}

JsonError JsonReader::peek_error(JsonErrc code) const {
  const size_t size = static_cast<size_t>(end_ - begin_);
  // The +1 reports the unconsumed byte at p_ by its 1-based column. The clamp keeps an error at
  // end of input one byte past the last byte.
  return error_at(std::string(json_errc_message(code)), std::min(size, offset() + 1));
}

JsonError JsonReader::custom_error(std::string message) const {
  // Used for messages that are not JsonErrc codes; it is positioned at p_ like error.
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
  // With fewer than four bytes left, p_ jumps to the end so that the error points at end of input.
  if (end_ - p_ < 4) {
    p_ = end_;
    return std::unexpected(error(JsonErrc::kEofWhileParsingString));
  }
  // The four characters are taken together, so a bad digit is reported after the fourth.
  uint16_t n = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    // All four bytes are consumed even after a bad one. Example: "00e9" gives 0x00E9.
    const int8_t v = hex_value(*p_++);
    valid = valid && v >= 0;
    n = static_cast<uint16_t>((n << 4) | (v & 0x0F));
  }
  if (!valid) return std::unexpected(error(JsonErrc::kInvalidEscape));
  return n;
}

JsonResult<char32_t> JsonReader::parse_unicode_escape() {
  auto n1 = hex_escape();
  if (!n1) return std::unexpected(n1.error());
  // A trailing surrogate with no leading one before it is reported under the same code as a lone
  // leading surrogate.
  if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) {
    return std::unexpected(error(JsonErrc::kLoneLeadingSurrogateInHexEscape));
  }
  if (*n1 < 0xD800 || *n1 > 0xDBFF) return static_cast<char32_t>(*n1);
  // A leading surrogate must be followed at once by an escaped trailing one.
  for (const uint8_t expected : {uint8_t{'\\'}, uint8_t{'u'}}) {
    if (p_ == end_) return std::unexpected(error(JsonErrc::kEofWhileParsingString));
    if (*p_++ != expected) return std::unexpected(error(JsonErrc::kUnexpectedEndOfHexEscape));
  }
  auto n2 = hex_escape();
  if (!n2) return std::unexpected(n2.error());
  // The second escape must be a trailing surrogate; any other value is rejected rather than
  // emitted separately.
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) {
    return std::unexpected(error(JsonErrc::kLoneLeadingSurrogateInHexEscape));
  }
  // Example: D83D then DE00 gives 0x10000 + ((0x3D << 10) | 0x200) = 0x1F600.
  return 0x10000 + ((static_cast<char32_t>(*n1 - 0xD800) << 10) | (*n2 - 0xDC00));
}

JsonResult<void> JsonReader::parse_string(std::string& out) {
  // p_ must be just past the opening quote. On failure, out keeps whatever part of the string was
  // already decoded.
  out.clear();
  // Unescaped bytes are copied in one append per run, not byte by byte; run restarts after each
  // escape.
  const uint8_t* run = p_;  // first byte not yet copied to out
  bool invalid_utf8 = false;
  for (;;) {
    while (p_ < end_) {
      const uint8_t b = *p_;
      // Plain bytes end no run and need no checking.
      if (kPlainStringByte[b]) {
        ++p_;
      } else if (b >= 0x80) {
        const size_t len = utf8_sequence_length(p_, end_);
        // An ill-formed sequence is reported once the string is complete, so that a missing
        // closing quote or a bad escape later in it takes precedence.
        if (len == 0) invalid_utf8 = true;
        // An ill-formed byte is skipped singly but still copied into out, so callers must not use
        // out once the call has failed.
        p_ += len == 0 ? 1 : len;
      } else {
        break;
      }
    }
    // The inner loop also stops at '"', '\\' or a byte below 0x20, so reaching the end here means
    // the string was never closed.
    if (p_ == end_) return std::unexpected(error(JsonErrc::kEofWhileParsingString));
    const uint8_t b = *p_;
    if (b == '"') {
      // Flushes the last run, then consumes the quote, so a UTF-8 error is positioned just after
      // the string.
      out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p_ - run));
      ++p_;
      if (invalid_utf8) return std::unexpected(error(JsonErrc::kInvalidUnicodeCodePoint));
      return {};
    }
    // Only a byte below 0x20 gets here. It is consumed so that the error column lands on it.
    if (b != '\\') {
      ++p_;
      return std::unexpected(error(JsonErrc::kControlCharacterWhileParsingString));
    }
    // Flushes the text before the backslash before adding the decoded escape.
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
    run = p_;
  }
}

JsonResult<void> JsonReader::skip_string() {
  // Checks the string grammar without copying. Bytes from 0x80 are passed over without UTF-8
  // validation, unlike parse_string.
  for (;;) {
    while (p_ < end_ && (kPlainStringByte[*p_] || *p_ >= 0x80)) ++p_;
    if (p_ == end_) return std::unexpected(error(JsonErrc::kEofWhileParsingString));
    // A skipped string stops before a control character, a read one (parse_string) after it.
    if (*p_ != '"' && *p_ != '\\') {
      return std::unexpected(error(JsonErrc::kControlCharacterWhileParsingString));
    }
    // Here b is a quote or a backslash; a quote ends the string with p_ just after it.
    const uint8_t b = *p_++;
    if (b == '"') return {};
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
  // The first letter has already been consumed by the caller, and rest holds the remaining
  // letters. Example: "tru" at end of input gives kEofWhileParsingValue, and "trux" gives
  // kExpectedSomeIdent after the 'x'.
  for (const char expected : rest) {
    if (p_ == end_) return std::unexpected(error(JsonErrc::kEofWhileParsingValue));
    if (*p_++ != static_cast<uint8_t>(expected)) {
      return std::unexpected(error(JsonErrc::kExpectedSomeIdent));
    }
  }
  return {};
}

// Number values follow one fixed recipe rather than exact decimal rounding: the significand
// digits that fit in 64 bits are kept and scaled by powers of ten (see kPow10), so a value can
// differ from the nearest double in its last bit, very long mantissas are truncated, and a value
// that the scaling overflows is out of range. Only the text of an error ever shows the value.
JsonResult<JsonReader::Number> JsonReader::parse_integer(bool positive) {
  // Any '-' has already been consumed, and positive records whether there was one.
  if (p_ == end_) return std::unexpected(error(JsonErrc::kEofWhileParsingValue));
  const uint8_t first = *p_++;
  // A leading zero is a whole integer part: "01" fails at the '1', while "0.5" and "0e3" continue
  // in parse_number.
  if (first == '0') {
    if (p_ < end_ && is_digit(*p_)) return std::unexpected(peek_error(JsonErrc::kInvalidNumber));
    return parse_number(positive, 0);
  }
  // Reached for something like "-x" or "-", where the sign has no digit after it.
  if (first < '1' || first > '9') return std::unexpected(error(JsonErrc::kInvalidNumber));
  uint64_t significand = first - '0';
  while (p_ < end_ && is_digit(*p_)) {
    const uint64_t digit = *p_ - '0';
    // Example: "18446744073709551616" keeps 1844674407370955161, overflows on the final 6, and
    // continues as a double with that digit counted in the exponent.
    if (significand_overflows(significand, digit)) {
      return float_number(parse_long_integer(positive, significand));
    }
    ++p_;
    significand = significand * 10 + digit;
  }
  return parse_number(positive, significand);
}

JsonResult<JsonReader::Number> JsonReader::float_number(JsonResult<double> value) {
  // Forwards an error unchanged; a value becomes a kFloat Number whose integer fields are zero.
  if (!value) return std::unexpected(value.error());
  return Number{NumberKind::kFloat, 0, 0, *value};
}

JsonResult<JsonReader::Number> JsonReader::parse_number(bool positive, uint64_t significand) {
  // A fraction or an exponent always yields a double, even for "1.0" or "1e2".
  if (p_ < end_ && *p_ == '.') return float_number(parse_decimal(positive, significand, 0));
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    return float_number(parse_exponent(positive, significand, 0));
  }
  if (positive) return Number{NumberKind::kUnsigned, significand, 0, 0};
  // -0 and magnitudes beyond the int64 range are read as doubles.
  const auto negated = static_cast<int64_t>(0 - significand);
  if (negated >= 0) return Number{NumberKind::kFloat, 0, 0, -static_cast<double>(significand)};
  return Number{NumberKind::kSigned, 0, negated, 0};
}

JsonResult<double> JsonReader::parse_long_integer(bool positive, uint64_t significand) {
  // The significand is full: further integer digits only scale it.
  int32_t exponent = 0;
  while (p_ < end_ && is_digit(*p_)) {
    ++p_;
    if (exponent < std::numeric_limits<int32_t>::max()) ++exponent;
  }
  if (p_ < end_ && *p_ == '.') return parse_decimal(positive, significand, exponent);
  return parse_exponent_or_finish(positive, significand, exponent);
}

JsonResult<double> JsonReader::parse_exponent_or_finish(bool positive, uint64_t significand,
                                                        int32_t exponent) {
  // The number ends at the first byte that is not 'e' or 'E'; that byte is left for the caller.
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    return parse_exponent(positive, significand, exponent);
  }
  return double_from_parts(positive, significand, exponent);
}

// REQUIRES: at the '.'.
JsonResult<double> JsonReader::parse_decimal(bool positive, uint64_t significand,
                                             int32_t exponent) {
  // Consumes the '.'.
  ++p_;
  while (p_ < end_ && is_digit(*p_)) {
    const uint64_t digit = *p_ - '0';
    if (significand_overflows(significand, digit)) {
      // The significand is full: the remaining fraction digits are dropped.
      while (p_ < end_ && is_digit(*p_)) ++p_;
      return parse_exponent_or_finish(positive, significand, exponent);
    }
    ++p_;
    significand = significand * 10 + digit;
    // Each kept fraction digit moves the point one place. Example: "1.25" gives significand 125
    // and exponent -2.
    if (exponent > std::numeric_limits<int32_t>::min()) --exponent;
  }
  // A fraction needs a digit. Only the exponent shows whether one was read, so after a full
  // significand (a non-zero exponent) a bare '.' passes.
  if (exponent == 0) {
    // "1." at end of input reports end of input, while "1.x" reports an invalid number at the 'x'.
    return std::unexpected(peek_error(p_ < end_ ? JsonErrc::kInvalidNumber
                                                : JsonErrc::kEofWhileParsingValue));
  }
  return parse_exponent_or_finish(positive, significand, exponent);
}

// REQUIRES: at the 'e' or 'E'.
JsonResult<double> JsonReader::parse_exponent(bool positive, uint64_t significand,
                                              int32_t starting_exp) {
  // Consumes the 'e' or 'E'; an optional sign follows.
  ++p_;
  bool positive_exp = true;
  if (p_ < end_ && (*p_ == '+' || *p_ == '-')) positive_exp = *p_++ == '+';
  if (p_ == end_) return std::unexpected(error(JsonErrc::kEofWhileParsingValue));
  if (!is_digit(*p_++)) return std::unexpected(error(JsonErrc::kInvalidNumber));
  // p_[-1] is the digit just checked and consumed by the line above.
  int32_t exp = p_[-1] - '0';
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  while (p_ < end_ && is_digit(*p_)) {
    const int32_t digit = *p_++ - '0';
    // Same limit test as significand_overflows, applied to INT32_MAX.
    if (exp > kMax / 10 || (exp == kMax / 10 && digit > kMax % 10)) {
      // An exponent beyond 32 bits: a non-zero value overflows at once, anything else is 0.
      if (significand != 0 && positive_exp) {
        return std::unexpected(error(JsonErrc::kNumberOutOfRange));
      }
      while (p_ < end_ && is_digit(*p_)) ++p_;
      return positive ? 0.0 : -0.0;
    }
    exp = exp * 10 + digit;
  }
  // Adding in 64 bits cannot overflow before the clamp. Example: a starting exponent of -2 with
  // "e400" gives 398.
  int64_t final_exp = static_cast<int64_t>(starting_exp) + (positive_exp ? exp : -exp);
  final_exp = std::clamp<int64_t>(final_exp, std::numeric_limits<int32_t>::min(), kMax);
  return double_from_parts(positive, significand, static_cast<int32_t>(final_exp));
}

JsonResult<double> JsonReader::double_from_parts(bool positive, uint64_t significand,
                                                 int32_t exponent) {
  // The conversion to double rounds significands above 2^53, before any scaling.
  double f = static_cast<double>(significand);
  for (;;) {
    // Widening to int64 before std::abs keeps INT32_MIN from overflowing.
    const auto magnitude = static_cast<uint64_t>(std::abs(static_cast<int64_t>(exponent)));
    if (magnitude < std::size(kPow10)) {
      if (exponent >= 0) {
        f *= kPow10[magnitude];
        // Example: "2e308" multiplies 2 by 1e308, which gives infinity and is out of range.
        if (std::isinf(f)) return std::unexpected(error(JsonErrc::kNumberOutOfRange));
      } else {
        // Division never overflows; a tiny result underflows toward zero instead.
        f /= kPow10[magnitude];
      }
      break;
    }
    // A zero significand stays zero at any exponent, so "0e400" is accepted.
    if (f == 0) break;
    if (exponent >= 0) return std::unexpected(error(JsonErrc::kNumberOutOfRange));
    // Exponents below -308 are brought into the table 308 decades at a time. Example: 1e-400
    // becomes 1e-308 with exponent -92, and the final division underflows to 0.
    f /= 1e308;
    exponent += 308;
  }
  return positive ? f : -f;
}

JsonResult<void> JsonReader::skip_number() {
  // Mirrors the grammar checks of parse_integer without computing a value; a skipped number
  // is never out of range.
  const int first = p_ < end_ ? *p_ : 0;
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
    // A '.' must be followed by a digit; the error points at the byte after the '.'.
    if (p_ == digits) return std::unexpected(peek_error(JsonErrc::kInvalidNumber));
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    const int next = p_ < end_ ? *p_ : 0;
    if (p_ < end_) ++p_;
    // At end of input next is 0, which is not a digit, so "1e" and "1e+" are rejected.
    if (!is_digit(static_cast<uint8_t>(next))) {
      return std::unexpected(error(JsonErrc::kInvalidNumber));
    }
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  return {};
}

std::string JsonReader::describe_number(const Number& n) const {
  // Builds the found-value phrase for messages, such as "integer `42`"; kFloat breaks out to the
  // formatted-double case below.
  switch (n.kind) {
    case NumberKind::kUnsigned: return "integer `" + std::to_string(n.u) + "`";
    case NumberKind::kSigned: return "integer `" + std::to_string(n.i) + "`";
    case NumberKind::kFloat: break;
  }
  return "floating point `" + format_double_shortest(n.f) + "`";
}

// --- Whole values ------------------------------------------------------------------------

JsonError JsonReader::invalid_type(std::string_view expected) {
  // Reads the value it finds so that the message can name it. Example: "true" where a string is
  // expected gives "invalid type: boolean `true`, expected ..." positioned after the value. A
  // value that is itself malformed returns its syntax error instead.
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
      // scratch_ is a member buffer that is reused here instead of a fresh string.
      if (auto r = parse_string(scratch_); !r) return r.error();
      found = "string ";
      append_found_string(found, scratch_);
      break;
    }
    // Nothing of a container is consumed; only its opening bracket is named.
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
  // Whitespace is skipped, the opening quote is checked and consumed, and decoding is left to
  // parse_string.
  const int c = skip_ws();
  if (c == kEof) return std::unexpected(peek_error(JsonErrc::kEofWhileParsingValue));
  if (c != '"') return std::unexpected(invalid_type(expected));
  ++p_;
  return parse_string(out);
}

JsonResult<uint64_t> JsonReader::read_unsigned(uint64_t max, std::string_view expected) {
  const int c = skip_ws();
  if (c == kEof) return std::unexpected(peek_error(JsonErrc::kEofWhileParsingValue));
  // Fast path for the common small non-negative integer.
  if (c >= '1' && c <= '9') {
    // q scans ahead without moving p_, so any fallback re-parses from the first digit.
    const uint8_t* q = p_;
    uint64_t v = 0;
    int n = 0;
    // At most 18 digits stay below 10^18, so v cannot overflow 64 bits.
    while (q < end_ && n < 18 && is_digit(*q)) {
      v = v * 10 + (*q++ - '0');
      ++n;
    }
    // The number must end here; a 19th digit, fraction or exponent falls back to the full parse. A
    // leading '0' also never takes this path.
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
  // Example with max 255: "300" gives "invalid value: integer `300`", "-1" gives "invalid value:
  // integer `-1`", and "1.5" gives "invalid type: floating point ...".
  if (n->kind == NumberKind::kUnsigned && n->u <= max) return n->u;
  std::string message = n->kind == NumberKind::kFloat ? "invalid type: " : "invalid value: ";
  message += describe_number(*n);
  message += ", expected ";
  message += expected;
  return std::unexpected(custom_error(std::move(message)));
}

JsonResult<void> JsonReader::skip_value() {
  // Open brackets live on skip_stack_ rather than the call stack, so nesting depth costs one
  // byte of heap per level and cannot overflow the stack.
  skip_stack_.clear();
  uint8_t enclosing = 0;  // the container whose member or element was just read, if any
  for (;;) {
    const int c = skip_ws();
    if (c == kEof) return std::unexpected(peek_error(JsonErrc::kEofWhileParsingValue));
    uint8_t frame = 0;
    // Each pass reads one value start. Scalars are consumed whole, while a bracket is consumed and
    // pushes the container being left (if any), so skip_stack_ holds the outer containers and
    // frame or enclosing holds the innermost.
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
      // A container was just opened, so the next token is its first member or its immediate close,
      // not a comma.
      accept_comma = false;
    } else if (enclosing != 0) {
      frame = enclosing;
      enclosing = 0;
      // A scalar inside a container was just read, so a comma or that container's close must
      // follow.
      accept_comma = true;
    } else if (!skip_stack_.empty()) {
      frame = skip_stack_.back();
      skip_stack_.pop_back();
      accept_comma = true;
    } else {
      // A top-level scalar has been read whole.
      return {};
    }

    // Close every container that ends here; stop at the comma or first member of the next.
    for (;;) {
      const int d = skip_ws();
      // Example "[[1]]": after 1, the inner ']' closes and pops the outer '[', and the outer ']'
      // then closes with an empty stack and returns.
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
        if (accept_comma) {
          return std::unexpected(peek_error(frame == '[' ? JsonErrc::kExpectedListCommaOrEnd
                                                         : JsonErrc::kExpectedObjectCommaOrEnd));
        }
        // Just after an opening bracket, anything other than its close starts the first member.
        break;
      }
      ++p_;
      if (skip_stack_.empty()) return {};
      frame = skip_stack_.back();
      skip_stack_.pop_back();
      accept_comma = true;
    }

    // Each map member begins with a key and a colon before its value is read on the next pass.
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
  // The counter is decremented before it is tested, so a budget of N allows N-1 open containers.
  // The error points at the bracket, which is then not consumed.
  if (--depth_left_ == 0) return std::unexpected(peek_error(JsonErrc::kRecursionLimitExceeded));
  ++p_;
  return {};
}

// first is owned by the caller and starts true. Example "[1,2]": the first call clears it and
// returns true at '1', the second consumes ',' and returns true, and the third returns false at
// ']' without consuming it.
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
  // A ']' right after a comma is a trailing comma.
  if (c == ']') return std::unexpected(peek_error(JsonErrc::kTrailingComma));
  if (c == kEof) return std::unexpected(peek_error(JsonErrc::kEofWhileParsingValue));
  return true;
}

// Works like next_element, but on true it has also decoded the key into key. p_ is left before the
// ':', which object_colon then consumes.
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
  // Reached only after a comma, because a '}' seen directly returns false above.
  if (c == '}') return std::unexpected(peek_error(JsonErrc::kTrailingComma));
  if (c == kEof) return std::unexpected(peek_error(JsonErrc::kEofWhileParsingValue));
  return std::unexpected(peek_error(JsonErrc::kKeyMustBeAString));
}

JsonResult<void> JsonReader::object_colon() {
  // Called between a key and its value.
  const int c = skip_ws();
  if (c == ':') {
    ++p_;
    return {};
  }
  return std::unexpected(peek_error(c == kEof ? JsonErrc::kEofWhileParsingObject
                                              : JsonErrc::kExpectedColon));
}

JsonResult<void> JsonReader::end_seq() {
  // Consumes the closing ']'. A comma followed by ']' is a trailing comma, and a comma followed by
  // anything else means more elements than the caller read.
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

JsonResult<void> JsonReader::end_map() {
  // Unlike end_seq, a comma is reported as a trailing comma without looking past it.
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
  // Only whitespace may follow the top-level value.
  if (skip_ws() != kEof) return std::unexpected(peek_error(JsonErrc::kTrailingCharacters));
  return {};
}

}  // namespace quarnelith
