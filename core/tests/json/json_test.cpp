/*
 * Checks the JSON readers and writers against exact expected text. The readers covered are the
 * encrypted record, the morf map, and the vocab, merges and morphemes readers; the writers are the
 * pretty record writer, the compact map writer and JsonWriter. Most failure tests are tables of
 * input and expected text, compared through outcome(), so the message and its position are checked
 * together. The truncation test feeds every prefix of valid texts through ExactText, so a reader
 * that reads past its input trips AddressSanitizer rather than finding a terminator. No test
 * shares state with another; each builds its own inputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "json/json_maps.hpp"
#include "json/json_writer.hpp"
#include "storage/enc_record.hpp"
#include "tokenizer/directory_json.hpp"

namespace quarnelith {
namespace {

// "OK" or the error's full text, so that tables can hold both outcomes.
template <typename R>
std::string outcome(const R& r) {
  // Every error text in these tables ends in a position "at line L column C", so the bare "OK"
  // cannot be mistaken for an error.
  return r ? std::string("OK") : r.error().text();
}

// The text in a heap block of exactly its size, so that AddressSanitizer catches a read past
// its end (a std::string would hide one behind its terminator and spare capacity).
class ExactText {
 public:
  // For empty text one byte is still allocated, but size_ stays 0, so the view never covers it.
  explicit ExactText(std::string_view s)
      : size_(s.size()), data_(new char[s.size() ? s.size() : 1]) {
    // An empty string_view may carry a null data pointer, and memcpy must not be handed one even
    // for zero bytes.
    if (!s.empty()) std::memcpy(data_.get(), s.data(), s.size());
  }
  // The view ends exactly at the allocation's end, so any read past size_ leaves the heap block.
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  size_t size_;
  // The unique_ptr makes ExactText move-only; each prefix in the truncation test owns its own
  // block.
  std::unique_ptr<char[]> data_;
};

// Every record field but the count's value, without the opening brace. Tests prepend "{" and
// append the count, so a number's grammar and range are tested alone, in the position of a real
// record.
const std::string kRecordFields =
    R"("version":"1","algorithm":"2","iv":"3","data":"4","checksum":"5","num_morphemes":)";

// Shared by both table tests; expected is compared as a whole string, so a changed message or
// column fails the case.
struct Case {
  std::string input;
  std::string expected;  // "OK" or the error's full text
};

// A column is the number of bytes of its line read when the reader stopped. So "" fails at column
// 0, "   " at 3, "42" at 2 after both digits, and "?" at 1. A leading byte-order mark is not
// skipped: its first byte is the unexpected value. Negative integers that fit in 64 signed bits
// are "invalid value". Larger magnitudes, fractions, exponents and "-0" become floating point and
// are "invalid type". 18446744073709551615, the largest 64-bit unsigned value, is accepted.
TEST(JsonRecord, ReadsEveryFormAndReportsEachFailureWithItsPosition) {
  // The object form opened and cut right after the count's key, so each case below supplies only
  // the count's value and what follows it.
  const std::string f = "{" + kRecordFields;  // 83 bytes: the count's value starts at byte 84
  // Grouped by form and by failure kind. Duplicate names are refused for known fields, but repeats
  // of an unknown member such as "x" are allowed.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"42", "invalid type: integer `42`, expected struct EncryptedMorfMap at line 1 column 2"},
      {R"("x")",
       R"(invalid type: string "x", expected struct EncryptedMorfMap at line 1 column 3)"},
      {"null", "invalid type: null, expected struct EncryptedMorfMap at line 1 column 4"},
      {"false",
       "invalid type: boolean `false`, expected struct EncryptedMorfMap at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"?", "expected value at line 1 column 1"},
      // Array form.
      {R"(["1.0","A","iv","d","c",5])", "OK"},
      {"[]",
       "invalid length 0, expected struct EncryptedMorfMap with 6 elements at line 1 column 2"},
      {R"(["1.0","A","iv","d","c"])",
       "invalid length 5, expected struct EncryptedMorfMap with 6 elements at line 1 column 24"},
      {R"(["1.0","A","iv","d","c",5,6])", "trailing characters at line 1 column 27"},
      {R"(["1.0","A","iv","d","c",5,])", "trailing comma at line 1 column 27"},
      {R"(["1.0","A","iv","d","c",5 x])", "trailing characters at line 1 column 27"},
      {R"(["1.0",])", "trailing comma at line 1 column 8"},
      {R"(["1.0" "A"])", "expected `,` or `]` at line 1 column 8"},
      {R"(["1.0",)", "EOF while parsing a value at line 1 column 7"},
      {R"(["1.0")", "EOF while parsing a list at line 1 column 6"},
      // Object form: order, white space, unknown members of any depth, repeats of unknowns.
      {f + "7}", "OK"},
      {"\r\n\t {\"num_morphemes\" : 7 ,\"checksum\":\"5\",\"x\":[1,{\"y\":[]}],\"data\":\"4\","
       "\"x\":null,\"iv\":\"3\",\"algorithm\":\"2\",\"version\":\"1\"}\n",
       "OK"},
      {"{\"ver\\u0073ion\":\"1\"}", "missing field `algorithm` at line 1 column 20"},
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"version":"1"})", "missing field `algorithm` at line 1 column 15"},
      {R"({"algorithm":"2","iv":"3","checksum":"5","num_morphemes":0})",
       "missing field `version` at line 1 column 59"},
      {R"({"iv":"a","iv":"b"})", "duplicate field `iv` at line 1 column 14"},
      {R"({"iv":"a" , "iv" : "b"})", "duplicate field `iv` at line 1 column 17"},
      {R"({"iv":"a","iv":"a"})", "duplicate field `iv` at line 1 column 14"},
      {R"({"Version":"1"})", "missing field `version` at line 1 column 15"},
      // Field types.
      {R"({"version":1})", "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"x":[1,{"a":[]}],"version":null})",
       "invalid type: null, expected a string at line 1 column 32"},
      {R"({"version":{"a":1}})", "invalid type: map, expected a string at line 1 column 11"},
      {R"({"version":[]})", "invalid type: sequence, expected a string at line 1 column 11"},
      {f + "-1}", "invalid value: integer `-1`, expected usize at line 1 column 84"},
      {f + "1.5}", "invalid type: floating point `1.5`, expected usize at line 1 column 85"},
      {f + "-0}", "invalid type: floating point `-0.0`, expected usize at line 1 column 84"},
      {f + "1e5}", "invalid type: floating point `100000.0`, expected usize at line 1 column 85"},
      {f + "18446744073709551615}", "OK"},
      {f + "18446744073709551616}",
       "invalid type: floating point `1.8446744073709552e19`, expected usize at line 1 column 102"},
      {f + "-9223372036854775808}",
       "invalid value: integer `-9223372036854775808`, expected usize at line 1 column 102"},
      {f + "-9223372036854775809}",
       "invalid type: floating point `-9.223372036854776e18`, expected usize at line 1 column 102"},
      {f + "1e400}", "number out of range at line 1 column 87"},
      // The exponent overflows 32 bits at its tenth digit, where the reader stops.
      {f + "1e99999999999}", "number out of range at line 1 column 94"},
      {f + "1e-99999999999}",
       "invalid type: floating point `0.0`, expected usize at line 1 column 96"},
      {f + "0e99999999999}",
       "invalid type: floating point `0.0`, expected usize at line 1 column 95"},
      // A value is its first 64 bits of significand digits scaled by powers of ten, not the
      // nearest double: these three would read as 1.0, 5e-324 and 1.7976931348623157e308.
      {f + "1.00000000000000011102230246251565404236316680908203125}",
       "invalid type: floating point `1.0000000000000002`, expected usize at line 1 column 137"},
      {f + "2.4703282292062328e-324}",
       "invalid type: floating point `0.0`, expected usize at line 1 column 105"},
      {f + "17976931348623158079e289}", "number out of range at line 1 column 106"},
      // After a significand of more than 64 bits a bare '.' passes for a fraction.
      {f + "184467440737095516150.}",
       "invalid type: floating point `1.844674407370955e20`, expected usize at line 1 column 104"},
      {f + "\"7\"}", "invalid type: string \"7\", expected usize at line 1 column 85"},
      {f + "true}", "invalid type: boolean `true`, expected usize at line 1 column 86"},
      {f + "7} x", "trailing characters at line 1 column 86"},
      {f + "7}\n\r\t ", "OK"},
      // Malformed JSON inside known and skipped values.
      {f + "01}", "invalid number at line 1 column 84"},
      {f + "-}", "invalid number at line 1 column 84"},
      {f + "1.}", "invalid number at line 1 column 85"},
      {f + "1.", "EOF while parsing a value at line 1 column 84"},
      {f + "1e}", "invalid number at line 1 column 85"},
      {f + "1e", "EOF while parsing a value at line 1 column 84"},
      {R"({"x":[1,]})", "expected value at line 1 column 9"},
      {R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":{"a":1 "b"}})", "expected `,` or `}` at line 1 column 13"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":[1,{"a":nul}]})", "expected ident at line 1 column 17"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      // A skipped number is checked for its grammar only, never for its range.
      {R"({"x":1e400})", "missing field `version` at line 1 column 11"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"x":"\u12G4"})", "invalid escape at line 1 column 12"},
      {R"({"x":"ab\u12zq"})", "invalid escape at line 1 column 14"},
      {R"({"x":"\uG234"})", "invalid escape at line 1 column 12"},
      {R"({"x":"\ud83d\u12zq"})", "invalid escape at line 1 column 18"},
      {R"({"x":"\u12")", "EOF while parsing a string at line 1 column 11"},
      {R"({"x":[[[)", "EOF while parsing a list at line 1 column 8"},
      {R"({"x":{"a":[)", "EOF while parsing a list at line 1 column 11"},
      {R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
      {R"({"x":"ab)", "EOF while parsing a string at line 1 column 8"},
      // A skipped string stops before its control character, a read one after it.
      {"{\"x\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"{\"x\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      // Strings: escapes, surrogates, raw control characters.
      {R"({"version":"\uD800"})", "unexpected end of hex escape at line 1 column 19"},
      {R"({"version":"\uD800x"})", "unexpected end of hex escape at line 1 column 19"},
      {R"({"version":"\uD800\n"})", "unexpected end of hex escape at line 1 column 20"},
      {R"({"version":"\uD800\u0041"})", "lone leading surrogate in hex escape at line 1 column 24"},
      {R"({"version":"\uDC00"})", "lone leading surrogate in hex escape at line 1 column 18"},
      {R"({"version":"\uD800)", "EOF while parsing a string at line 1 column 18"},
      {R"({"version":"\u12)", "EOF while parsing a string at line 1 column 16"},
      {R"({"version":"\u12G4"})", "invalid escape at line 1 column 18"},
      {R"({"version":"\)", "EOF while parsing a string at line 1 column 13"},
      {"{\"version\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"version\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
      // Lines and byte columns: the Arabic letter takes two bytes of its line.
      {"\n\n  {\"version\": 1}",
       "invalid type: integer `1`, expected a string at line 3 column 15"},
      {"{\n\"\xD8\xA8\":1,\n  \"version\": 1}",
       "invalid type: integer `1`, expected a string at line 3 column 14"},
      {"{\"\xD8\xA8\" 1}", "expected `:` at line 1 column 7"},
      // Nesting inside a skipped member is not limited.
      {"{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}",
       "missing field `version` at line 1 column 406"},
  };
  // The input is streamed with each failure so a mismatch shows which row broke.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(parse_encrypted_morf_map_json(c.input)), c.expected) << "input: " << c.input;
  }
}

TEST(JsonRecord, ReadsFieldValuesAndDecodesEscapes) {
  const auto record = parse_encrypted_morf_map_json(
      R"({"version":"a\"b\\c\/d\b\f\n\r\t","algorithm":"\u00e9\u0628\ud83d\ude00",)"
      R"("iv":"","data":"\u0000","checksum":"\u001f","num_morphemes":18446744073709551615})");
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_EQ(record->version, "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(record->algorithm, "\xC3\xA9\xD8\xA8\xF0\x9F\x98\x80");
  EXPECT_EQ(record->iv, "");
  EXPECT_EQ(record->data, std::string(1, '\0'));
  EXPECT_EQ(record->checksum, "\x1f");
  EXPECT_EQ(record->num_morphemes, 18446744073709551615u);

  // The array form fills the fields by position in the order version, algorithm, iv, data,
  // checksum, count, the same order the struct's aggregate initialiser uses.
  const auto array = parse_encrypted_morf_map_json(R"(["1.0","AES-256-GCM","a","b","c",3])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (EncryptedMorfMap{"1.0", "AES-256-GCM", "a", "b", "c", 3}));
}

// The skipped member nests 100000 arrays deep, far past JsonReader::kMaxDepth. The known fields
// still follow it and must be read, so the skip must neither fail nor lose its place.
TEST(JsonRecord, SkipsUnknownMembersNestedFarBeyondTheDepthLimit) {
  constexpr size_t kDepth = 100000;
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  const std::string text = "{\"x\":" + deep + "," + kRecordFields + "1}";
  const auto record = parse_encrypted_morf_map_json(text);
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_EQ(record->num_morphemes, 1u);

  const std::string open = "{\"x\":" + std::string(kDepth, '[');
  EXPECT_EQ(outcome(parse_encrypted_morf_map_json(open)),
            "EOF while parsing a list at line 1 column " + std::to_string(open.size()));
}

// The pretty layout indents members by two spaces and separates names and values by ": ". It has
// no newline after the closing brace.
TEST(JsonRecord, WritesThePrettyLayout) {
  const EncryptedMorfMap record{"1.0", "AES-256-GCM", "AAAAAAAAAAAAAAAA",
                                "AAAAAAAAAAAAAAAAAAAAAAAA",
                                "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", 0};
  const std::string text = write_encrypted_morf_map_json(record);
  EXPECT_EQ(text,
            "{\n"
            "  \"version\": \"1.0\",\n"
            "  \"algorithm\": \"AES-256-GCM\",\n"
            "  \"iv\": \"AAAAAAAAAAAAAAAA\",\n"
            "  \"data\": \"AAAAAAAAAAAAAAAAAAAAAAAA\",\n"
            "  \"checksum\": \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\",\n"
            "  \"num_morphemes\": 0\n"
            "}");
  // 177 bytes of framing plus data and the digits of the count.
  EXPECT_EQ(text.size(), 177u + 24u + 1u);
  // The writer's output must read back to an equal record.
  auto back = parse_encrypted_morf_map_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, record);

  // A version with quote, backslash, newline and a raw control byte, non-ASCII algorithm bytes,
  // empty strings and the largest count. All must survive the writer's escaping and the reader's
  // decoding.
  const EncryptedMorfMap odd{"q\"\\\n\x01", "\xD8\xA8", "", "", "", 18446744073709551615u};
  back = parse_encrypted_morf_map_json(write_encrypted_morf_map_json(odd));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, odd);
}

// The text reader prefixes the parser's message with the crypto and invalid-file wording, keeping
// its position.
TEST(JsonRecord, WrapsFailuresAsInvalidEncryptedFile) {
  const auto r = read_encrypted_morf_map_text("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Crypto error: Invalid encrypted file: EOF while parsing a value at line 1 column 0");
}

TEST(JsonMorfMap, ReadsAnObjectOfStrings) {
  const auto map = parse_morf_map_json(
      "\n {\"x\":\"1\", \"\":\"\", \"\xD8\xA8\":\"\xEE\x80\x80\","
      "\"x\":\"2\",\"e\":\"\\u00e9\"} \r\n\t");
  ASSERT_TRUE(map) << map.error().text();
  // Member order, a repeated name keeping its first place and its last value.
  const MorfMap expected{{"x", "2"}, {"", ""}, {"\xD8\xA8", "\xEE\x80\x80"}, {"e", "\xC3\xA9"}};
  EXPECT_TRUE(std::ranges::equal(*map, expected));
}

// "[]" fails at column 0: the type is refused before the bracket is taken. A string is refused
// only after its closing quote, as "\"a\"" at column 3 shows. Raw bytes are checked for UTF-8
// after the closing quote too: in {"a":"\xFF"} the quote after \xFF is byte 8, the reported
// column.
TEST(JsonMorfMap, ReportsEachFailureWithItsPosition) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"\"a\"", "invalid type: string \"a\", expected a map at line 1 column 3"},
      {"{\"a\":\"b\"} x", "trailing characters at line 1 column 11"},
      {"{\"a\":\"b\"}{}", "trailing characters at line 1 column 10"},
      {"{\"a\":1}", "invalid type: integer `1`, expected a string at line 1 column 6"},
      {"{\"a\":null}", "invalid type: null, expected a string at line 1 column 9"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":\"b\",", "EOF while parsing a value at line 1 column 9"},
      {"{\"a\":\"b\",}", "trailing comma at line 1 column 10"},
      {"{1:\"b\"}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"a\":\"\xFF\"}", "invalid unicode code point at line 1 column 8"},
      {"{\"\xC3\":\"b\"}", "invalid unicode code point at line 1 column 4"},
      {"{\"a\":\"\xED\xA0\x80\"}", "invalid unicode code point at line 1 column 10"},
      // A missing quote wins over an ill-formed byte seen before it.
      {"{\"a\":\"\xFF", "EOF while parsing a string at line 1 column 7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(parse_morf_map_json(c.input)), c.expected) << "input: " << c.input;
  }
}

// An empty map writes "{}"; members carry no spaces in the compact form.
TEST(JsonMorfMap, WritesCompactText) {
  EXPECT_EQ(write_morf_map_json_compact({}), "{}");
  EXPECT_EQ(write_morf_map_json_compact({{"a", "b"}}), R"({"a":"b"})");
  // Escapes: quote, backslash, the five short forms, other controls as \u00xx; DEL and
  // non-ASCII stay as bytes.
  const std::string nasty = std::string("\"\\\b\t\n\f\r\x01\x1f\x7f", 10) + std::string(1, '\0') +
                            "\xD8\xA8\xEE\x80\x80";
  EXPECT_EQ(write_morf_map_json_compact({{nasty, "v"}}),
            "{\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\\u0000\xD8\xA8\xEE\x80\x80\":\"v\"}");

  // Each key starts with a character from 0 to 127, including NUL and every control, so every
  // escape path is exercised. The appended index keeps all 300 keys distinct.
  MorfMap map;
  for (int i = 0; i < 300; ++i) {
    map.insert_or_assign(std::string(1, static_cast<char>(i % 128)) + std::to_string(i), nasty);
  }
  const auto back = parse_morf_map_json(write_morf_map_json_compact(map));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, map);
  // Written in the map's order, so the text read back holds the same sequence.
  EXPECT_TRUE(std::ranges::equal(*back, map));
}

// Adapts any parser into one signature that yields its JsonError or nothing, so different readers
// fit one table as plain function pointers.
template <auto Parse>
std::optional<JsonError> error_of(std::string_view text) {
  auto r = Parse(text);
  if (r) return std::nullopt;
  return r.error();
}

// Converts a reported (line, column) back to a byte offset of text.
size_t offset_of(std::string_view text, const JsonError& e) {
  size_t line_start = 0;
  for (uint64_t line = 1; line < e.line; ++line) line_start = text.find('\n', line_start) + 1;
  return line_start + e.column;
}

// Every prefix from the empty one up to one byte short must fail, while the full text must parse.
// Each failure must name the end of text, at the prefix's exact length.
TEST(JsonReaders, EveryTruncationFailsAtTheEndOfTheText) {
  // Spread over several lines, with a skipped member holding a fraction, a negative number, true,
  // null, an object and escapes, so every skipping path and offset_of's line walk are cut at each
  // byte.
  const std::string record = "{\n  \"version\": \"1.0\",\n  \"x\": [1.5e3, -2, true, null, {\"k\":"
                             "\"\\u00e9\\ud83d\\ude00\"}],\n  \"algorithm\": \"A\",\n  \"iv\": "
                             "\"\\\"\",\n  \"data\": \"\xD8\xA8\",\n  \"checksum\": \"c\",\n"
                             "  \"num_morphemes\": 12345\n}";
  const std::string record_array = R"(["1.0","A","iv","d","c",18446744073709551615])";
  const std::string map = "{\"\xD8\xA8\":\"\xEE\x80\x80\",\"a\\n\":\"\\u0041\"}";
  const std::string vocab = "{\n  \"a\": 0,\n  \"\xD8\xA8\": 4294967295\n}";
  const std::string merges =
      R"([{"pair":[[97],[98]],"result":[97,98],"rank":3,"z":[{}]},[[[],[1]],[],0]])";
  const std::string morphemes = "{\"a\":\"\\uE000\",\"b\":\"\xF0\x9F\x98\x80\"}";

  // Pairs a text with the reader meant for it; the text is held by pointer to the locals above.
  struct Reader {
    const std::string* text;
    std::optional<JsonError> (*run)(std::string_view);
  };
  const Reader readers[] = {
      {&record, error_of<parse_encrypted_morf_map_json>},
      {&record_array, error_of<parse_encrypted_morf_map_json>},
      {&map, error_of<parse_morf_map_json>},
      {&vocab, error_of<parse_vocab_json>},
      {&merges, error_of<parse_merges_json>},
      {&morphemes, error_of<parse_morphemes_json>},
  };
  for (const Reader& reader : readers) {
    ASSERT_FALSE(reader.run(*reader.text)) << *reader.text;
    // n stops short of the full size, which was already checked to parse.
    for (size_t n = 0; n < reader.text->size(); ++n) {
      // Each prefix gets its own exact heap block, so reading one byte past n is a detected
      // overflow.
      const ExactText prefix(std::string_view(*reader.text).substr(0, n));
      const auto e = reader.run(prefix.view());
      ASSERT_TRUE(e) << "prefix: " << prefix.view();
      // The reader runs out of text: an EOF error ("invalid number" for a skipped number cut
      // short), placed at the end of the text.
      EXPECT_TRUE(e->message.starts_with("EOF while parsing") || e->message == "invalid number")
          << "prefix: " << prefix.view() << " got: " << e->text();
      // The error must point at the very end of the prefix, not at where the cut-off value began.
      EXPECT_EQ(offset_of(prefix.view(), *e), n)
          << "prefix: " << prefix.view() << " got: " << e->text();
    }
  }
}

// Each level is a skip_ws to reach the bracket and then begin_nested. The loop opens kMaxDepth − 1
// levels successfully, and the next begin_nested must refuse with the depth error.
TEST(JsonReader, LimitsNestingTo127Levels) {
  const std::string deep(200, '[');
  JsonReader reader(deep);
  for (int level = 1; level < JsonReader::kMaxDepth; ++level) {
    ASSERT_EQ(reader.skip_ws(), '[');
    ASSERT_TRUE(reader.begin_nested()) << "level " << level;
  }
  ASSERT_EQ(reader.skip_ws(), '[');
  const auto r = reader.begin_nested();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 128");
}

// These are the same forms the type errors above print, such as "1.8446744073709552e19". Whole
// values keep ".0" up to 1e15, and 1e16 turns to an exponent. Small values stay fixed down to
// 0.00001, and 0.000001 becomes "1e-6". Exponents carry no plus sign or leading zeros, and the
// sign of -0.0 is kept.
TEST(JsonNumbers, FoundFloatsUseTheShortestRoundTripText) {
  const std::pair<double, std::string_view> cases[] = {
      {1.5, "1.5"},           {100000.0, "100000.0"}, {-0.0, "-0.0"},
      {0.0, "0.0"},           {1e15, "1000000000000000.0"}, {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},     {0.0001, "0.0001"},     {0.00001, "0.00001"}, {0.000001, "1e-6"},
      {123.456, "123.456"},   {1.8446744073709552e19, "1.8446744073709552e19"},
      {5e-324, "5e-324"},     {1.7976931348623157e308, "1.7976931348623157e308"},
      {-2.5e-300, "-2.5e-300"}, {0.1, "0.1"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_double_shortest(value), text) << value;
}

// The writer inserts commas and, in the pretty style, newlines and indentation itself. The caller
// only pairs each begin with its end and gives a key before each object member. Empty containers
// stay "{}" and "[]" even when pretty.
TEST(JsonWriter, NestsCompactAndPrettyContainers) {
  for (const JsonStyle style : {JsonStyle::kCompact, JsonStyle::kPretty}) {
    JsonWriter w(style);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.uint_value(1);
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.string_value("s");
    w.end_array();
    w.key("b");
    w.uint_value(18446744073709551615u);
    w.end_object();
    EXPECT_EQ(w.text(), style == JsonStyle::kCompact
                            ? R"({"a":[1,{},[],"s"],"b":18446744073709551615})"
                            : "{\n  \"a\": [\n    1,\n    {},\n    [],\n    \"s\"\n  ],\n"
                              "  \"b\": 18446744073709551615\n}");
  }
}

}  // namespace
}  // namespace quarnelith
