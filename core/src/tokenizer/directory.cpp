// A tokenizer directory holds three files, each one JSON value in the two-space pretty layout
// with no final line break:
//   vocab.json      {"<token as text>": <id 0..4294967295>, ...}
//   merges.json     [{"pair": [[<byte>...], [<byte>...]], "result": [<byte>...], "rank": <n>}, ...]
//                   (a rule may also be read as the array [pair, result, rank])
//   morphemes.json  {"<morpheme>": "<its one character>", ...}
#include "tokenizer/directory.hpp"

#include <string>
#include <utility>

#include "common/files.hpp"
#include "common/utf8.hpp"
#include "json/json_maps.hpp"

namespace quarnelith {

namespace {

constexpr std::string_view kVocabFile = "vocab.json";
constexpr std::string_view kMergesFile = "merges.json";
constexpr std::string_view kMorphemesFile = "morphemes.json";

// Reads one file of the directory and parses it with parse.
template <typename Parse>
auto read_json_file(std::string_view dir, std::string_view name, Parse parse)
    -> Result<typename decltype(parse(std::string_view{}))::value_type> {
  auto text = read_text_file(join_path(dir, name));
  if (!text) return std::unexpected(std::move(text.error()));
  auto value = parse(*text);
  if (!value) return std::unexpected(to_json_core_error(value.error()));
  return std::move(*value);
}

}  // namespace

TextVocab vocab_to_strings(const Vocab& vocab) {
  TextVocab strings;
  strings.reserve(vocab.size());
  for (const auto& [token, id] : vocab) strings.insert_or_assign(to_utf8_lossy(token), id);
  return strings;
}

Result<void> save_pretrained(const ZuvrikTokenizer& tokenizer, std::string_view path,
                             bool /*encrypt*/) {
  if (auto made = create_directories(path); !made) return made;
  const std::string paths[] = {join_path(path, kVocabFile), join_path(path, kMergesFile),
                               join_path(path, kMorphemesFile)};
  const std::string texts[] = {write_vocab_json(vocab_to_strings(*tokenizer.vocab)),
                               write_merges_json(*tokenizer.merges),
                               write_morphemes_json(tokenizer.analyzer->morpheme_map())};
  // One set, so that a failure while writing leaves the three old files together.
  const FileWrite files[] = {{paths[0], texts[0]}, {paths[1], texts[1]}, {paths[2], texts[2]}};
  return write_files(files);
}

Result<ZuvrikTokenizer> from_pretrained(std::string_view path) {
  auto vocab = read_json_file(path, kVocabFile, parse_vocab_json);
  if (!vocab) return std::unexpected(std::move(vocab.error()));
  auto merges = read_json_file(path, kMergesFile, parse_merges_json);
  if (!merges) return std::unexpected(std::move(merges.error()));
  auto morphemes = read_json_file(path, kMorphemesFile, parse_morphemes_json);
  if (!morphemes) return std::unexpected(std::move(morphemes.error()));
  // The text vocabulary's names, as UTF-8, are the tokens.
  return ZuvrikTokenizer::build(std::move(*vocab), std::move(*merges), std::move(*morphemes));
}

}  // namespace quarnelith
