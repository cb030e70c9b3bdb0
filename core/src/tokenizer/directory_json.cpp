#include "tokenizer/directory_json.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "common/hash.hpp"
#include "common/utf8.hpp"
#include "json/json_struct.hpp"

namespace quarnelith {

namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

// An array of bytes ("a sequence" of "u8").
JsonResult<std::string> read_byte_array(JsonReader& reader) {
  const int c = reader.skip_ws();
  if (c == JsonReader::kEof) {
    return std::unexpected(reader.peek_error(JsonErrc::kEofWhileParsingValue));
  }
  if (c != '[') return std::unexpected(reader.invalid_type("a sequence"));
  if (auto r = reader.begin_nested(); !r) return std::unexpected(r.error());
  std::string bytes;
  bool first = true;
  for (;;) {
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto b = reader.read_unsigned(255, "u8");
    if (!b) return std::unexpected(b.error());
    bytes += static_cast<char>(*b);
  }
  if (auto r = reader.end_seq(); !r) return std::unexpected(r.error());
  reader.end_nested();
  return bytes;
}

// "pair": an array of exactly two byte arrays.
JsonResult<std::pair<std::string, std::string>> read_pair(JsonReader& reader) {
  static constexpr std::string_view kExpecting = "a tuple of size 2";
  const int c = reader.skip_ws();
  if (c == JsonReader::kEof) {
    return std::unexpected(reader.peek_error(JsonErrc::kEofWhileParsingValue));
  }
  if (c != '[') return std::unexpected(reader.invalid_type(kExpecting));
  if (auto r = reader.begin_nested(); !r) return std::unexpected(r.error());
  std::pair<std::string, std::string> pair;
  bool first = true;
  for (int i = 0; i < 2; ++i) {
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      return std::unexpected(reader.seq_shape_error("invalid length " + std::to_string(i) +
                                                    ", expected " + std::string(kExpecting)));
    }
    auto bytes = read_byte_array(reader);
    if (!bytes) return std::unexpected(bytes.error());
    (i == 0 ? pair.first : pair.second) = std::move(*bytes);
  }
  if (auto r = reader.end_seq(); !r) return std::unexpected(r.error());
  reader.end_nested();
  return pair;
}

constexpr std::string_view kRuleFields[3] = {"pair", "result", "rank"};

JsonResult<void> read_rule_field(JsonReader& reader, int index, MergeRule& rule) {
  switch (index) {
    case 0: {
      auto pair = read_pair(reader);
      if (!pair) return std::unexpected(pair.error());
      rule.pair = std::move(*pair);
      return {};
    }
    case 1: {
      auto bytes = read_byte_array(reader);
      if (!bytes) return std::unexpected(bytes.error());
      rule.result = std::move(*bytes);
      return {};
    }
    default: {
      auto rank = reader.read_unsigned(kU32Max, "u32");
      if (!rank) return std::unexpected(rank.error());
      rule.rank = static_cast<uint32_t>(*rank);
      return {};
    }
  }
}

void write_byte_array(JsonWriter& writer, std::string_view bytes) {
  writer.begin_array();
  for (const char b : bytes) writer.uint_value(static_cast<unsigned char>(b));
  writer.end_array();
}

// For each entry of an ordered map, whether it is the last one given with its value: the one a
// reader that inverts the map keeps.
template <typename Map>
std::vector<bool> given_last(const Map& map) {
  std::vector<bool> last(map.size());
  std::unordered_set<typename Map::mapped_type, KeyedHash> seen;
  for (size_t i = map.size(); i-- > 0;) last[i] = seen.insert(map.entry(i).second).second;
  return last;
}

// Bytes of the pretty text of one map member beyond its name: indent, quotes, ": ", value, ",\n".
constexpr size_t kMemberFraming = 20;

}  // namespace

JsonResult<TextVocab> parse_vocab_json(std::string_view text) {
  return parse_object_of<TextVocab>(text, [](JsonReader& reader) -> JsonResult<uint32_t> {
    auto id = reader.read_unsigned(kU32Max, "u32");
    if (!id) return std::unexpected(id.error());
    return static_cast<uint32_t>(*id);
  });
}

std::string write_vocab_json(const TextVocab& vocab) {
  // Members in id order. Of tokens sharing an id, the one given last (the one a reader keeps
  // for the id) is written last and the others in byte order before it, so that a tokenizer
  // read back keeps the same token, and two writes of one vocabulary are identical.
  const std::vector<bool> last = given_last(vocab);
  std::vector<size_t> order(vocab.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const auto& [token_a, id_a] = vocab.entry(a);
    const auto& [token_b, id_b] = vocab.entry(b);
    if (id_a != id_b) return id_a < id_b;
    if (last[a] != last[b]) return last[b];
    return token_a < token_b;
  });
  size_t size = 2;
  for (const auto& [token, id] : vocab) size += token.size() + kMemberFraming;
  JsonWriter writer(JsonStyle::kPretty, size);
  writer.begin_object();
  for (const size_t i : order) {
    writer.key(vocab.entry(i).first);
    writer.uint_value(vocab.entry(i).second);
  }
  writer.end_object();
  return std::move(writer).take();
}

JsonResult<std::vector<MergeRule>> parse_merges_json(std::string_view text) {
  JsonReader reader(text);
  const int c = reader.skip_ws();
  if (c == JsonReader::kEof) {
    return std::unexpected(reader.peek_error(JsonErrc::kEofWhileParsingValue));
  }
  if (c != '[') return std::unexpected(reader.invalid_type("a sequence"));
  if (auto r = reader.begin_nested(); !r) return std::unexpected(r.error());
  std::vector<MergeRule> rules;
  bool first = true;
  for (;;) {
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto rule = deserialize_merge_rule(reader);
    if (!rule) return std::unexpected(rule.error());
    rules.push_back(std::move(*rule));
  }
  if (auto r = reader.end_seq(); !r) return std::unexpected(r.error());
  reader.end_nested();
  if (auto r = reader.end(); !r) return std::unexpected(r.error());
  return rules;
}

std::string write_merges_json(std::span<const MergeRule> merges) {
  // A pretty rule takes about 110 bytes of layout plus 14 per byte value at its depth.
  size_t size = 2;
  for (const MergeRule& rule : merges) {
    size += 110 + 14 * (rule.pair.first.size() + rule.pair.second.size() + rule.result.size());
  }
  JsonWriter writer(JsonStyle::kPretty, size);
  writer.begin_array();
  for (const MergeRule& rule : merges) serialize_merge_rule(writer, rule);
  writer.end_array();
  return std::move(writer).take();
}

JsonResult<MorphemeCharMap> parse_morphemes_json(std::string_view text) {
  std::string value;
  const auto read_char = [&value](JsonReader& reader) -> JsonResult<char32_t> {
    if (auto r = reader.read_string(value, "a character"); !r) return std::unexpected(r.error());
    // The reader guarantees valid UTF-8, so the lead byte gives the first character's length.
    const auto* s = reinterpret_cast<const unsigned char*>(value.data());
    const size_t len = value.empty() ? 0
                       : s[0] < 0x80 ? 1
                       : s[0] < 0xE0 ? 2
                       : s[0] < 0xF0 ? 3
                                     : 4;
    if (len == 0 || len != value.size()) {
      std::string message = "invalid value: string ";
      append_found_string(message, value);
      message += ", expected a character";
      return std::unexpected(reader.custom_error(std::move(message)));
    }
    char32_t cp = len == 1 ? s[0] : s[0] & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (s[i] & 0x3F);
    return cp;
  };
  return parse_object_of<MorphemeCharMap>(text, read_char);
}

std::string write_morphemes_json(const MorphemeCharMap& map) {
  // Members in key order, except that of morphemes sharing a character, the one given last (the
  // one a reader's reverse map keeps) is moved after the others, so that a tokenizer read back
  // decodes the character to the same morpheme, and two writes of one map are identical.
  // Each member sorts under its anchor: its own key, but for the kept member of a shared
  // character the greatest key of that character's members, and after the member holding it.
  const std::vector<bool> last = given_last(map);
  std::unordered_map<char32_t, std::string_view, KeyedHash> greatest;  // character -> greatest key
  for (const auto& [morpheme, ch] : map) {
    std::string_view& g = greatest[ch];
    g = std::max(g, std::string_view(morpheme));
  }
  std::vector<std::string_view> anchor(map.size());
  for (size_t i = 0; i < map.size(); ++i) {
    const auto& [morpheme, ch] = map.entry(i);
    anchor[i] = last[i] ? greatest[ch] : std::string_view(morpheme);
  }
  std::vector<size_t> order(map.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (anchor[a] != anchor[b]) return anchor[a] < anchor[b];
    return last[b] && !last[a];
  });

  size_t size = 2;
  for (const auto& [morpheme, ch] : map) size += morpheme.size() + kMemberFraming;
  JsonWriter writer(JsonStyle::kPretty, size);
  std::string value;
  writer.begin_object();
  for (const size_t i : order) {
    const auto& [morpheme, ch] = map.entry(i);
    value.clear();
    // A char32_t outside the Unicode scalar values cannot stand in a JSON string; it is written
    // as U+FFFD rather than as ill-formed bytes.
    append_utf8(value, is_scalar_value(ch) ? ch : kReplacementChar);
    writer.key(morpheme);
    writer.string_value(value);
  }
  writer.end_object();
  return std::move(writer).take();
}

std::string_view expecting_merge_rule() noexcept { return "struct MergeRule"; }

JsonResult<MergeRule> deserialize_merge_rule(JsonReader& reader) {
  MergeRule rule;
  auto read = read_json_record(reader, kRuleFields, expecting_merge_rule(),
                               [&](JsonReader& r, int i) { return read_rule_field(r, i, rule); });
  if (!read) return std::unexpected(read.error());
  return rule;
}

void serialize_merge_rule(JsonWriter& writer, const MergeRule& rule) {
  writer.begin_object();
  writer.key("pair");
  writer.begin_array();
  write_byte_array(writer, rule.pair.first);
  write_byte_array(writer, rule.pair.second);
  writer.end_array();
  writer.key("result");
  write_byte_array(writer, rule.result);
  writer.key("rank");
  writer.uint_value(rule.rank);
  writer.end_object();
}

}  // namespace quarnelith
