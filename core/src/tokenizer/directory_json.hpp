// Typed JSON readers and writers of the tokenizer-directory files:
//   vocab.json          object of u32 ids          parse_vocab_json, write_vocab_json
//   merges.json         array of MergeRule         parse_merges_json, write_merges_json
//   morphemes.json      object of one-char strings parse_morphemes_json, write_morphemes_json
// Readers take the whole text: one value, white space around it, nothing else; a name that
// occurs twice keeps its last value. Failures are JsonError (message and position). Writers lay
// out pretty JSON (two-space indent, no final line break). All functions are pure; results are
// new values owned by the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ordered_map.hpp"
#include "json/json.hpp"
#include "json/json_writer.hpp"
#include "text/analyzer.hpp"
#include "tokenizer/merge_rule.hpp"

namespace quarnelith {

// The vocabulary as text: token text to id, in the order read or given.
using TextVocab = OrderedMap<std::string, uint32_t>;

// vocab.json: ids must be integers 0..4294967295 ("u32"); the top level a map ("a map").
JsonResult<TextVocab> parse_vocab_json(std::string_view text);
// Members in id order; of tokens sharing an id, the last given is written last and the others
// in byte order before it.
std::string write_vocab_json(const TextVocab& vocab);

// merges.json: an array ("a sequence") of rules (see deserialize_merge_rule).
JsonResult<std::vector<MergeRule>> parse_merges_json(std::string_view text);
std::string write_merges_json(std::span<const MergeRule> merges);

// morphemes.json: each value a string of exactly one character ("a character"); a longer or
// empty string fails with "invalid value: string \"..\", expected a character".
JsonResult<MorphemeCharMap> parse_morphemes_json(std::string_view text);
// Members in key order, except that of morphemes sharing a character the last given is moved
// after the others.
std::string write_morphemes_json(const MorphemeCharMap& map);

// "struct MergeRule": what a rule of the wrong kind is reported against.
std::string_view expecting_merge_rule() noexcept;
// Reads one rule: an object with exactly the members "pair" (an array of two arrays of bytes,
// "a tuple of size 2"), "result" (an array of bytes, "a sequence") and "rank" ("u32") in any
// order, other members skipped; or the array [pair, result, rank]. Bytes are integers 0..255
// ("u8"). Fails with "missing field `{}`", "duplicate field `{}`", "invalid length {n},
// expected ..." or a type or syntax error.
JsonResult<MergeRule> deserialize_merge_rule(JsonReader& reader);
// Writes {"pair": [[left bytes], [right bytes]], "result": [bytes], "rank": n}.
void serialize_merge_rule(JsonWriter& writer, const MergeRule& rule);

}  // namespace quarnelith
