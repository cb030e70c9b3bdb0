/*
 * Tests the legacy encrypted container. An EncryptedMorfMap record of five strings and a count is
 * produced by encrypt_legacy_morf_map and written as indented JSON by write_legacy_morf_map. It is
 * parsed by read_legacy_morf_map or read_encrypted_morf_map_text and opened by
 * decrypt_legacy_morf_map. Helpers turn one sealed record into member lists that tests reorder,
 * duplicate, rename or retype, then render as object or array text. Read failures must be kCrypto
 * errors carrying the parser's message and 1-based position, file problems must be kIo errors, and
 * decryption must report faults in a fixed order.
 */
#include "storage/container.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "storage/base64.hpp"
#include "storage/crypto.hpp"
#include "storage_test_support.hpp"

namespace quarnelith {
namespace {

using testing::ExactCopy;
using testing::ScratchDir;

// Reported when the checksum does not match the decoded data; decryption checks this before the IV
// length and before the cipher.
constexpr const char* kChecksumMismatch = "Crypto error: Checksum mismatch - file may be corrupted";
// Reported when the cipher rejects a record whose fields all decode and whose checksum matches,
// such as one with a different IV.
constexpr const char* kDecryptionFailed =
    "Crypto error: Decryption failed - invalid file or wrong library version";
// Every read error text starts with this prefix, followed by the parser's message and position.
const std::string kInvalidFile = "Crypto error: Invalid encrypted file: ";

const MorfMap kOneEntry{{"a", "b"}};

// Seals the map into a fresh record that tests copy and alter field by field.
EncryptedMorfMap sealed_record(const MorfMap& map) {
  auto record = encrypt_legacy_morf_map(map);
  EXPECT_TRUE(record) << record.error().text();
  return *record;
}

// Does no escaping, which suits base64 values and the fixed field texts; escaped names pass
// through as raw JSON escapes for the parser to resolve.
std::string json_quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The record's six members as (name, JSON value text) in field order.
std::vector<std::pair<std::string, std::string>> members(const EncryptedMorfMap& r) {
  // Only num_morphemes is left unquoted, as a JSON number.
  return {{"version", json_quoted(r.version)},
          {"algorithm", json_quoted(r.algorithm)},
          {"iv", json_quoted(r.iv)},
          {"data", json_quoted(r.data)},
          {"checksum", json_quoted(r.checksum)},
          {"num_morphemes", std::to_string(r.num_morphemes)}};
}

// A one-line object of the given members, separated by `gap` around every token.
std::string object_text(const std::vector<std::pair<std::string, std::string>>& ms,
                        std::string_view gap = "") {
  // With gap " ", members a:1 and b:2 render as { "a" : 1 , "b" : 2 }; with the default empty gap
  // the text is compact.
  std::string out = "{";
  for (size_t i = 0; i < ms.size(); ++i) {
    if (i > 0) out += std::string(gap) + ",";
    out += std::string(gap) + json_quoted(ms[i].first) + std::string(gap) + ":" + std::string(gap) +
           ms[i].second;
  }
  return out + std::string(gap) + "}";
}

// Writes value texts in field order and wraps past the sixth, so count 7 repeats the version as a
// seventh element and count 5 drops num_morphemes.
std::string array_text(const EncryptedMorfMap& r, size_t count) {
  auto ms = members(r);
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ",";
    out += ms[i % 6].second;
  }
  return out + "]";
}

// The 1-based column of the byte just before the n-th (from 0) occurrence of needle's end, i.e.
// the column reported when the reader stops right after that needle.
size_t column_after(std::string_view text, std::string_view needle, int nth = 0) {
  // Each later occurrence is searched from one past the previous one, so nth 1 finds the second
  // needle.
  size_t at = text.find(needle);
  while (nth-- > 0) at = text.find(needle, at + 1);
  EXPECT_NE(at, std::string_view::npos) << needle;
  // The index just past the needle equals the 1-based column of its last character: needle "iv"
  // with its quotes at index 1 gives 5, the closing quote.
  return at + needle.size();
}

std::string at_col(size_t column) { return " at line 1 column " + std::to_string(column); }

// "ok N" after reading the file and decrypting, or the first error's display text.
std::string load_outcome(const std::string& path) {
  auto record = read_legacy_morf_map(path);
  if (!record) return record.error().text();
  auto map = decrypt_legacy_morf_map(*record);
  if (!map) return map.error().text();
  return "ok " + std::to_string(map->size());
}

// Also checks that each decryption failure carries ErrorKind::kCrypto, so the table cases compare
// only the text.
std::string decrypt_outcome(const EncryptedMorfMap& record) {
  auto map = decrypt_legacy_morf_map(record);
  if (!map) {
    EXPECT_EQ(map.error().kind(), ErrorKind::kCrypto);
    return map.error().text();
  }
  return "ok " + std::to_string(map->size());
}

std::string b64(std::string_view bytes) { return base64_encode(bytes); }

TEST(EncryptedContainer, WrittenTextLayout) {
  struct Case {
    MorfMap map;
    size_t data_chars;
    const char* data_end;  // how data ends
    size_t file_size;
  };
  // The empty map's data is 24 characters, which decode to 18 bytes with no padding; the one-entry
  // map's data is 36 characters ending in "==", which decode to 25 bytes.
  const Case cases[] = {
      {{}, 24, "", 202},
      {kOneEntry, 36, "==", 214},
  };
  ScratchDir scratch;
  for (const auto& c : cases) {
    const EncryptedMorfMap r = sealed_record(c.map);
    EXPECT_EQ(r.version, "1.0");
    EXPECT_EQ(r.algorithm, "AES-256-GCM");
    EXPECT_EQ(r.num_morphemes, c.map.size());
    // 16 base64 characters without padding decode to 12 bytes, the IV length decryption demands.
    EXPECT_EQ(r.iv.size(), 16u);
    EXPECT_EQ(r.iv.find('='), std::string::npos);
    // 44 characters with one '=' at the end decode to 32 bytes, the size of a SHA-256 digest.
    EXPECT_EQ(r.checksum.size(), 44u);
    EXPECT_EQ(r.checksum.find('='), 43u);
    EXPECT_EQ(r.data.size(), c.data_chars);
    // When padding is present it is the last two characters, so the first '=' sits at data_chars -
    // 2.
    EXPECT_EQ(r.data.find('='), c.data_end[0] ? c.data_chars - 2 : std::string::npos);
    ASSERT_TRUE(write_legacy_morf_map(r, scratch.path("map.enc")));
    const std::string text = testing::get_file(scratch.path("map.enc"));
    EXPECT_EQ(text.size(), c.file_size);
    // The written text uses two-space indentation, keeps field order and ends at the closing brace
    // with no line feed.
    EXPECT_EQ(text, "{\n  \"version\": \"1.0\",\n  \"algorithm\": \"AES-256-GCM\",\n  \"iv\": \"" +
                        r.iv + "\",\n  \"data\": \"" + r.data + "\",\n  \"checksum\": \"" +
                        r.checksum + "\",\n  \"num_morphemes\": " +
                        std::to_string(c.map.size()) + "\n}");
    auto read = read_legacy_morf_map(scratch.path("map.enc"));
    ASSERT_TRUE(read) << read.error().text();
    // Reading back gives a record equal field by field, and decrypting it gives the original map.
    EXPECT_EQ(*read, r);
    auto map = decrypt_legacy_morf_map(*read);
    ASSERT_TRUE(map) << map.error().text();
    EXPECT_EQ(*map, c.map);
  }
  const MorfMap big = testing::generated_map(3000);
  const EncryptedMorfMap r = sealed_record(big);
  ASSERT_TRUE(write_legacy_morf_map(r, scratch.path("big.enc")));
  // 177 is the fixed text around data and the count: 177 + 24 + 1 = 202 for the empty map and 177
  // + 36 + 1 = 214 for one entry; here the count 3000 adds four digits.
  EXPECT_EQ(testing::get_file(scratch.path("big.enc")).size(), 177 + r.data.size() + 4);
  EXPECT_EQ(decrypt_legacy_morf_map(*read_legacy_morf_map(scratch.path("big.enc"))).value(), big);
}

TEST(EncryptedContainer, EquivalentTextsReadTheSame) {
  const EncryptedMorfMap r = sealed_record(kOneEntry);
  const std::string written = write_encrypted_morf_map_json(r);
  auto reversed = members(r);
  std::reverse(reversed.begin(), reversed.end());
  auto with_unknown = members(r);
  with_unknown.insert(with_unknown.begin(), {"extra", R"([1, {"x": null, "y": [true, false]}])"});
  // Differs from version only in case, so the reader treats it as unknown rather than as a second
  // version.
  with_unknown.insert(with_unknown.begin() + 3, {"Version", "-1.5e3"});
  with_unknown.insert(with_unknown.begin() + 5, {"extra", R"("again")"});
  // Names inside a nested value are not top-level members, so they neither supply nor duplicate
  // the required fields.
  with_unknown.push_back({"nested", R"({"version": 1, "iv": {}})"});
  auto odd_values = members(r);
  odd_values[0].second = R"("2.0")";
  odd_values[1].second = R"("none")";
  // The record still opens as one entry, so version, algorithm and num_morphemes are not checked
  // against the data when decrypting.
  odd_values[5].second = "999";
  auto max_count = members(r);
  // 2^64 - 1, the largest value a 64-bit unsigned count holds.
  max_count[5].second = "18446744073709551615";
  auto escaped_names = members(r);
  escaped_names[0].first = "\\u0076ersion";
  escaped_names[2].first = "i\\u0076";
  auto crlf = written;
  // Advancing by two skips the "\r\n" just inserted; otherwise the same line feed would be found
  // and replaced again without end.
  for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
    crlf.replace(at, 1, "\r\n");
  }
  struct Case {
    const char* what;
    std::string text;
  };
  // The array form is read by position, so its six values need no names; in the white-space
  // variant, the algorithm "x" and count 0 still open as one entry.
  const Case cases[] = {
      {"as written", written},
      {"final line feed", written + "\n"},
      {"CRLF line ends", crlf},
      {"tabs and spaces between tokens", object_text(members(r), " \t ")},
      {"white space around", "\n\t " + object_text(members(r)) + " \r\n\t"},
      {"reversed member order", object_text(reversed)},
      {"unknown members, some twice", object_text(with_unknown, " ")},
      {"version 2.0, algorithm none, 999 morphemes", object_text(odd_values)},
      {"largest count", object_text(max_count)},
      {"escaped member names", object_text(escaped_names)},
      {"array form", array_text(r, 6)},
      {"array form with white space", "[ \"1.0\" ,\n\"x\",\t\"" + r.iv + "\", \"" + r.data +
                                          "\", \"" + r.checksum + "\" , 0 ]\n"},
  };
  ScratchDir scratch;
  for (const auto& c : cases) {
    testing::put_file(scratch.path("map.enc"), c.text);
    EXPECT_EQ(load_outcome(scratch.path("map.enc")), "ok 1") << c.what << "\n" << c.text;
  }
}

TEST(EncryptedContainer, ReadErrors) {
  const EncryptedMorfMap r = sealed_record(kOneEntry);
  const std::string compact = object_text(members(r));
  auto dup_iv = members(r);
  // Inserted after the first iv, so the error is raised at the second name; column_after with nth
  // 1 points at that name's closing quote.
  dup_iv.insert(dup_iv.begin() + 3, {"iv", json_quoted(r.iv)});
  const std::string dup_iv_text = object_text(dup_iv);
  auto dup_escaped = members(r);
  // Given a null value, so the duplicate is shown to be reported at the name, before the value's
  // type is checked.
  dup_escaped.push_back({"\\u0069v", "null"});
  const std::string dup_escaped_text = object_text(dup_escaped);
  auto no_checksum = members(r);
  no_checksum.erase(no_checksum.begin() + 4);
  auto no_version_data = members(r);
  // data at index 3 is erased before version at index 0, because erasing the first element first
  // would shift data to index 2.
  no_version_data.erase(no_version_data.begin() + 3);
  // Only the first missing field in field order, version, is reported, at the column of the
  // closing brace.
  no_version_data.erase(no_version_data.begin());
  auto upper_iv = members(r);
  upper_iv[2].first = "IV";
  auto with_count = [&](std::string count) {
    auto ms = members(r);
    ms[5].second = std::move(count);
    return object_text(ms);
  };
  auto with_iv = [&](std::string value) {
    auto ms = members(r);
    ms[2].second = std::move(value);
    return object_text(ms);
  };
  auto with_extra = [&](std::string value) {
    auto ms = members(r);
    ms.insert(ms.begin() + 1, {"extra", std::move(value)});
    return object_text(ms);
  };
  // The seventh element repeats the version text; the reported column, the index of its preceding
  // comma plus 2, is that element's opening quote.
  const std::string seven = array_text(r, 7);
  std::string trailing_comma = array_text(r, 6);
  // The comma goes just before the closing bracket, which is where the error is reported.
  trailing_comma.insert(trailing_comma.size() - 1, ",");
  // Unknown members are skipped but still parsed, so the missing comma is reported at the 2, one
  // column after the space.
  const std::string bad_extra = with_extra("[1 2]");
  const std::string count_minus_one = with_count("-1");
  const std::string count_fraction = with_count("1.5");
  const std::string count_string = with_count("\"1\"");
  const std::string iv_number = with_iv("5");
  const std::string iv_null = with_iv("null");

  struct Case {
    const char* what;
    std::string text;
    std::string expected;  // after "Crypto error: Invalid encrypted file: "
  };
  // Positions are where the reader stopped: the last character of an offending value, the closing
  // brace or bracket for a missing field or a short array, and the first non-white-space character
  // after a complete value for trailing text. A byte-order mark is not skipped.
  const Case cases[] = {
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"white space only", " \n ", "EOF while parsing a value at line 2 column 1"},
      {"byte-order mark", "\xEF\xBB\xBF" + compact, "expected value at line 1 column 1"},
      {"a number", "42",
       "invalid type: integer `42`, expected struct EncryptedMorfMap at line 1 column 2"},
      {"null", "null", "invalid type: null, expected struct EncryptedMorfMap at line 1 column 4"},
      {"a string", "\"x\"",
       "invalid type: string \"x\", expected struct EncryptedMorfMap at line 1 column 3"},
      {"false", "false",
       "invalid type: boolean `false`, expected struct EncryptedMorfMap at line 1 column 5"},
      {"text after the object", compact + " x",
       "trailing characters" + at_col(compact.size() + 2)},
      {"a second object", compact + "{}", "trailing characters" + at_col(compact.size() + 1)},
      {"iv twice", dup_iv_text,
       "duplicate field `iv`" + at_col(column_after(dup_iv_text, "\"iv\"", 1))},
      {"iv twice, once escaped", dup_escaped_text,
       "duplicate field `iv`" + at_col(column_after(dup_escaped_text, "\"\\u0069v\""))},
      {"no checksum", object_text(no_checksum),
       "missing field `checksum`" + at_col(object_text(no_checksum).size())},
      {"no version and no data", object_text(no_version_data),
       "missing field `version`" + at_col(object_text(no_version_data).size())},
      {"names are case-sensitive", object_text(upper_iv),
       "missing field `iv`" + at_col(object_text(upper_iv).size())},
      {"empty object", "{}", "missing field `version` at line 1 column 2"},
      {"empty array", "[]",
       "invalid length 0, expected struct EncryptedMorfMap with 6 elements at line 1 column 2"},
      {"five elements", array_text(r, 5),
       "invalid length 5, expected struct EncryptedMorfMap with 6 elements" +
           at_col(array_text(r, 5).size())},
      {"seven elements", seven,
       "trailing characters" + at_col(seven.rfind("," + json_quoted(r.version)) + 2)},
      {"comma after the sixth element", trailing_comma,
       "trailing comma" + at_col(trailing_comma.size())},
      {"malformed unknown member", bad_extra,
       "expected `,` or `]`" + at_col(column_after(bad_extra, "[1 ") + 1)},
      {"count -1", count_minus_one,
       "invalid value: integer `-1`, expected usize" + at_col(column_after(count_minus_one, "-1"))},
      {"count 1.5", count_fraction,
       "invalid type: floating point `1.5`, expected usize" +
           at_col(column_after(count_fraction, "1.5"))},
      {"count as a string", count_string,
       "invalid type: string \"1\", expected usize" +
           at_col(column_after(count_string, ":\"1\""))},
      {"iv as a number", iv_number,
       "invalid type: integer `5`, expected a string" + at_col(column_after(iv_number, ":5"))},
      {"iv as null", iv_null,
       "invalid type: null, expected a string" + at_col(column_after(iv_null, ":null"))},
      {"key that is not a string", "{1:2}", "key must be a string at line 1 column 2"},
  };
  ScratchDir scratch;
  for (const auto& c : cases) {
    testing::put_file(scratch.path("map.enc"), c.text);
    auto record = read_legacy_morf_map(scratch.path("map.enc"));
    ASSERT_FALSE(record) << c.what;
    EXPECT_EQ(record.error().kind(), ErrorKind::kCrypto) << c.what;
    EXPECT_EQ(record.error().text(), kInvalidFile + c.expected) << c.what << "\n" << c.text;
  }
}

TEST(EncryptedContainer, FileProblemsAreIoErrors) {
  ScratchDir scratch;
  const std::string good = write_encrypted_morf_map_json(sealed_record(kOneEntry));
  // A lone 0xE9 byte inside the text is not valid UTF-8, and it fails as kIo before JSON parsing
  // could report it as kCrypto.
  testing::put_file(scratch.path("latin1.enc"), good.substr(0, 20) + "\xE9" + good.substr(20));
  struct Case {
    std::string path;
    std::string expected;
  };
  // The scratch directory itself serves as a path that names a directory.
  const Case cases[] = {
      {scratch.path("latin1.enc"), "IO error: stream did not contain valid UTF-8"},
      {scratch.path("missing.enc"), "IO error: " + os_error_text(ENOENT)},
      {scratch.dir().string(), "IO error: " + os_error_text(EISDIR)},
  };
  for (const auto& c : cases) {
    auto record = read_legacy_morf_map(c.path);
    ASSERT_FALSE(record) << c.path;
    EXPECT_EQ(record.error().kind(), ErrorKind::kIo) << c.path;
    EXPECT_EQ(record.error().text(), c.expected) << c.path;
  }
  const EncryptedMorfMap r = sealed_record(kOneEntry);
  auto written = write_legacy_morf_map(r, scratch.path("no/such/map.enc"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "IO error: " + os_error_text(ENOENT));
  // The writer creates no missing parent directories.
  EXPECT_FALSE(testing::fs::exists(scratch.path("no")));
}

TEST(EncryptedContainer, EveryTruncationFailsWithoutReadingPastTheEnd) {
  const std::string text = write_encrypted_morf_map_json(sealed_record(kOneEntry));
  for (size_t len = 0; len < text.size(); ++len) {
    // Each proper prefix goes into its own ExactCopy and is parsed by
    // read_encrypted_morf_map_text; because the written text ends at the closing brace, even the
    // longest prefix lacks it.
    const ExactCopy prefix(text, len);
    auto record = read_encrypted_morf_map_text(prefix.view());
    ASSERT_FALSE(record) << "length " << len;
    EXPECT_EQ(record.error().kind(), ErrorKind::kCrypto);
    EXPECT_TRUE(record.error().text().starts_with(kInvalidFile)) << record.error().text();
  }
  // The full length parses, so the failures above come from truncation alone.
  const ExactCopy whole(text, text.size());
  EXPECT_TRUE(read_encrypted_morf_map_text(whole.view()));
}

TEST(EncryptedContainer, DecryptErrorsComeInFieldOrder) {
  const EncryptedMorfMap good = sealed_record(kOneEntry);
  auto with = [&](std::string iv, std::string data, std::string checksum) {
    EncryptedMorfMap r = good;
    r.iv = std::move(iv);
    r.data = std::move(data);
    r.checksum = std::move(checksum);
    return r;
  };
  const std::string& iv = good.iv;
  const std::string& data = good.data;
  const std::string& sum = good.checksum;
  std::string data_lf = data;
  // Whitespace inside base64 is not skipped, so the line feed at index 5 is rejected as byte 10 at
  // offset 5.
  data_lf[5] = '\n';
  // 12 characters with one '=' decode to 8 bytes: valid base64, but the wrong IV length.
  const std::string eight_byte_iv = "AAAAAAAAAAA=";
  const std::string short_data = b64("short");
  // The checksum is SHA-256 of the decoded data bytes, so short_data with short_sum passes the
  // checksum and reaches the cipher.
  const std::string short_sum = b64(testing::as_string(sha256("short")));
  struct Case {
    const char* what;
    EncryptedMorfMap record;
    std::string expected;
  };
  // The cases fix the order of checks: base64 of the IV, then of the data, then of the checksum;
  // then the checksum comparison, which wins over a bad IV length; then the IV length; and only
  // then the cipher. Byte codes 42, 61, 10 and 32 are '*', '=', line feed and space. The all-'A'
  // IV passes the checksum, which covers only the data.
  const Case cases[] = {
      {"valid", good, "ok 1"},
      {"iv of 4k+1 characters", with("AAAAA", data, sum),
       "Crypto error: Invalid IV: Encoded text cannot have a 6-bit remainder."},
      {"iv of 4k+1 characters ending in a bad byte", with("AAAA*", data, sum),
       "Crypto error: Invalid IV: Invalid byte 42, offset 4."},
      {"iv with a star", with("AAAAAAAAAAAAAAA*", data, sum),
       "Crypto error: Invalid IV: Invalid byte 42, offset 15."},
      {"iv with = in second place", with("A=AAAAAAAAAAAAAA", data, sum),
       "Crypto error: Invalid IV: Invalid byte 61, offset 1."},
      {"iv of 15 characters", with(iv.substr(0, 15), data, sum),
       "Crypto error: Invalid IV: Invalid padding"},
      {"iv whose last symbol has extra bits", with("AAAAAAAAAAB=", data, sum),
       "Crypto error: Invalid IV: Invalid last symbol 66, offset 10."},
      {"data with a line feed at 5", with(iv, data_lf, sum),
       "Crypto error: Invalid data: Invalid byte 10, offset 5."},
      {"data without padding", with(iv, data.substr(0, 34), sum),
       "Crypto error: Invalid data: Invalid padding"},
      {"checksum cut to 43 characters", with(iv, data, sum.substr(0, 43)),
       "Crypto error: Invalid checksum: Invalid padding"},
      {"checksum with white space", with(iv, data, sum + " "),
       "Crypto error: Invalid checksum: Invalid byte 32, offset 44."},
      {"iv and data both bad", with("AAAAAAAAAAAAAAA*", data_lf, sum),
       "Crypto error: Invalid IV: Invalid byte 42, offset 15."},
      {"data and checksum both bad", with(iv, data_lf, sum.substr(0, 43)),
       "Crypto error: Invalid data: Invalid byte 10, offset 5."},
      {"base64 error before a checksum mismatch", with(iv, data_lf, b64("x")),
       "Crypto error: Invalid data: Invalid byte 10, offset 5."},
      {"checksum of 31 bytes", with(iv, data, b64(std::string(31, 'x'))), kChecksumMismatch},
      {"no checksum", with(iv, data, ""), kChecksumMismatch},
      {"iv of 8 bytes", with(eight_byte_iv, data, sum),
       "Crypto error: Invalid IV: expected 12 bytes, got 8"},
      {"empty iv", with("", data, sum), "Crypto error: Invalid IV: expected 12 bytes, got 0"},
      {"iv of 8 bytes and a checksum mismatch", with(eight_byte_iv, data, b64("x")),
       kChecksumMismatch},
      {"another 12-byte iv", with("AAAAAAAAAAAAAAAA", data, sum), kDecryptionFailed},
      {"data of 5 bytes with its checksum", with(iv, short_data, short_sum), kDecryptionFailed},
      {"no data, with its checksum", with(iv, "", b64(testing::as_string(sha256("")))),
       kDecryptionFailed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decrypt_outcome(c.record), c.expected) << c.what;
  }
}

// Replaces the character at i by another alphabet character that keeps the text canonical.
std::string swap_base64_char(std::string text, size_t i) {
  // Counts the trailing '=': for "ab==", find_last_not_of gives 1, so pad is 4 - 1 - 1 = 2.
  const size_t pad = text.size() - text.find_last_not_of('=') - 1;
  // True only for the symbol right before the padding.
  const bool last_symbol = i == text.size() - pad - 1;
  // The last symbol before "=" keeps its low 2 (one "=") or 4 (two "=") bits zero.
  const int step = !last_symbol || pad == 0 ? 1 : pad == 1 ? 4 : 16;
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t v = alphabet.find(text[i]);
  // Steps wrap modulo 64. With one '=', 'A' (0) becomes 'E' (4), and '8' (60) wraps to 'A'; both
  // keep the low two bits zero.
  text[i] = alphabet[(v + step) % 64];
  return text;
}

TEST(EncryptedContainer, EveryChangedCharacterFailsTheChecksum) {
  const EncryptedMorfMap good = sealed_record(kOneEntry);
  // Stops before the last two characters, the "==" padding of the one-entry data; a change
  // anywhere else is caught by the checksum before decryption.
  for (size_t i = 0; i + 2 < good.data.size(); ++i) {
    EncryptedMorfMap r = good;
    r.data = swap_base64_char(good.data, i);
    EXPECT_EQ(decrypt_outcome(r), kChecksumMismatch) << "data index " << i << ": " << r.data;
  }
  // Skips the checksum's single trailing '='.
  for (size_t i = 0; i + 1 < good.checksum.size(); ++i) {
    EncryptedMorfMap r = good;
    r.checksum = swap_base64_char(good.checksum, i);
    EXPECT_EQ(decrypt_outcome(r), kChecksumMismatch) << "checksum index " << i;
  }
  // The IV has no padding, so every character is changed; an altered IV passes the checksum and
  // fails in the cipher.
  for (size_t i = 0; i < good.iv.size(); ++i) {
    EncryptedMorfMap r = good;
    r.iv = swap_base64_char(good.iv, i);
    EXPECT_EQ(decrypt_outcome(r), kDecryptionFailed) << "iv index " << i;
  }
}

TEST(EncryptedContainer, TwoEncryptionsDifferAndBothOpen) {
  const MorfMap map = testing::generated_map(50);
  const EncryptedMorfMap a = sealed_record(map);
  const EncryptedMorfMap b = sealed_record(map);
  // Two sealings of one map differ in both IV and data, yet each decrypts to the same map.
  EXPECT_NE(a.iv, b.iv);
  EXPECT_NE(a.data, b.data);
  EXPECT_EQ(decrypt_legacy_morf_map(a).value(), map);
  EXPECT_EQ(decrypt_legacy_morf_map(b).value(), map);
}

}  // namespace
}  // namespace quarnelith
