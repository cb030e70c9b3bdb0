/*
 * Builds a ZuvrikTokenizer and runs it over text. build derives every shared part once from the
 * vocabulary, the merge list and the morpheme map: the inverted vocabulary, the merge table, the
 * analyzer, the normalizer, a morpheme trie, the decoder, and symbol_ids, which maps each
 * merge-table symbol to its vocabulary id. encode_into normalizes the text, replaces morphemes
 * through the trie, merges the bytes and maps the symbols through symbol_ids. encode and tokenize
 * both go through encode_into. decode runs the other way: it joins the token bytes, repairs them
 * to UTF-8 and hands them to the decoder.
 */
#include "tokenizer/tokenizer.hpp"

#include <algorithm>
#include <utility>

#include "common/utf8.hpp"
#include "text/trie.hpp"

namespace quarnelith {

namespace {

// Per-thread buffers of encode, so that a call allocates only its result once they have grown.
struct EncodeScratch {
  // The normalizer's output, which is the input of morpheme replacement.
  std::string normalized;
  // The text after morpheme replacement; left untouched when the trie has no entries.
  std::string encoded;
  // Indices into the merge table's symbols, not vocabulary ids; symbol_ids turns them into ids.
  std::vector<uint32_t> symbols;
  MergeScratch merge;
};

// Buffers a huge text grew past this are given back after the call.
constexpr size_t kKeptScratchBytes = size_t{1} << 20;

}  // namespace

NormalizerConfig tokenizer_normalizer_config() {
  NormalizerConfig config;
  config.remove_tatweel = true;
  config.unicode_form = UnicodeForm::kNone;
  config.whitespace = WhitespaceMode::kKeep;
  config.zero_width = ZeroWidthMode::kRemove;
  config.control_chars = ControlCharMode::kRemove;
  return config;
}

IdToToken invert_vocab(const Vocab& vocab) {
  IdToToken id_to_token;
  id_to_token.reserve(vocab.size());
  // insert_or_assign lets a later token overwrite an earlier one with the same id, e.g. {"a": 5,
  // "b": 5} gives 5 -> "b".
  for (const auto& [token, id] : vocab) id_to_token.insert_or_assign(id, token);
  return id_to_token;
}

MorfMap stringify_char_morf_map(MorphemeCharMap map) {
  MorfMap strings;
  strings.reserve(map.size());
  // One buffer reused for every character, cleared on each pass, so the loop allocates only inside
  // the map.
  std::string ch;
  for (const auto& [morpheme, c] : map) {
    ch.clear();
    append_utf8(ch, c);
    strings.insert_or_assign(morpheme, ch);
  }
  return strings;
}

std::vector<std::string> split_into_byte_symbols(std::string_view text) {
  std::vector<std::string> symbols;
  symbols.reserve(text.size());
  // Bytes are split, not characters: a two-byte UTF-8 character yields two one-byte symbols.
  for (const char b : text) symbols.emplace_back(1, b);
  return symbols;
}

std::vector<uint32_t> lookup_token_ids(std::vector<std::string> symbols,
                                       const ZuvrikTokenizer& tokenizer) {
  std::vector<uint32_t> ids;
  ids.reserve(symbols.size());
  for (std::string& symbol : symbols) {
    const uint32_t* id = tokenizer.vocab->get(symbol);
    ids.push_back(id != nullptr ? *id : tokenizer.unk_id);
    // Frees each symbol's buffer once it has been looked up, so the consumed input shrinks while
    // the ids grow.
    std::string().swap(symbol);
  }
  return ids;
}

Result<ZuvrikTokenizer> ZuvrikTokenizer::build(Vocab vocab, std::vector<MergeRule> merges,
                                               MorphemeCharMap morpheme_map) {
  ZuvrikTokenizer t;
  // The derived parts are built before vocab and merges are moved into t, because invert_vocab and
  // build_merge_map read them.
  auto id_to_token = std::make_shared<const IdToToken>(invert_vocab(vocab));
  auto merge_map = std::make_shared<const MergeTable>(build_merge_map(merges));
  // The morpheme map is moved into the analyzer; the encoder and the decoder then read it back
  // through analyzer->morpheme_map() and reverse_map().
  auto analyzer = std::make_shared<const MorphAnalyzer>(std::move(morpheme_map));
  auto normalizer = std::make_shared<const Normalizer>(tokenizer_normalizer_config());
  auto encoder = std::make_shared<const MorphemeEncoder>(MorphemeEncoder{
      build_morpheme_trie(stringify_char_morf_map(analyzer->morpheme_map()))});
  auto decoder =
      std::make_shared<const Decoder>(Decoder::from_char_map(analyzer->reverse_map()));

  // Every symbol starts as unk_id, and those the vocabulary knows are overwritten. For example, 3
  // symbols of which only symbol 0 is in the vocabulary, with id 40, give {40, 1, 1}. This lookup
  // is done once here, so encoding needs one index per symbol.
  std::vector<uint32_t> symbol_ids(merge_map->symbol_count(), t.unk_id);
  for (size_t s = 0; s < symbol_ids.size(); ++s) {
    if (const uint32_t* id = vocab.get(merge_map->symbol(static_cast<uint32_t>(s)))) {
      symbol_ids[s] = *id;
    }
  }

  t.vocab = std::make_shared<const Vocab>(std::move(vocab));
  t.id_to_token = std::move(id_to_token);
  t.merges = std::make_shared<const std::vector<MergeRule>>(std::move(merges));
  t.merge_map = std::move(merge_map);
  t.analyzer = std::move(analyzer);
  t.normalizer = std::move(normalizer);
  t.morpheme_encoder = std::move(encoder);
  t.decoder = std::move(decoder);
  t.symbol_ids = std::make_shared<const std::vector<uint32_t>>(std::move(symbol_ids));
  return t;
}

void encode_into(const ZuvrikTokenizer& tokenizer, std::string_view text,
                 bool add_special_tokens, std::vector<uint32_t>& out) {
  // thread_local gives each thread its own buffers, so concurrent encodes on one shared tokenizer
  // never touch the same scratch, and the buffers outlive the call.
  thread_local EncodeScratch scratch;
  normalize_chars_into(*tokenizer.normalizer, text, scratch.normalized);
  // With an empty trie this view stays on the normalized text and the replacement copy is skipped.
  std::string_view encoded = scratch.normalized;
  const MorphemeTrie& trie = tokenizer.morpheme_encoder->trie;
  if (trie.entries() > 0) {
    // kValid rests on encode's precondition that text is valid UTF-8; it lets
    // replace_morphemes_into skip its recheck when the trie is UTF-8 clean.
    replace_morphemes_into(trie, scratch.normalized, TextUtf8::kValid, scratch.encoded);
    encoded = scratch.encoded;
  }
  tokenizer.merge_map->merge(encoded, scratch.merge, scratch.symbols);

  out.clear();
  // The extra 2 leave room for bos_id and eos_id.
  out.reserve(scratch.symbols.size() + 2);
  if (add_special_tokens) out.push_back(tokenizer.bos_id);
  const std::vector<uint32_t>& symbol_ids = *tokenizer.symbol_ids;
  for (const uint32_t s : scratch.symbols) out.push_back(symbol_ids[s]);
  if (add_special_tokens) out.push_back(tokenizer.eos_id);

  // Morpheme replacement can lengthen the text (a one-byte morpheme becomes a 3- or 4-byte
  // character), so the longest of the buffers decides.
  if (std::max(scratch.normalized.size(), scratch.encoded.size()) > kKeptScratchBytes) {
    // Replacing the whole scratch releases every grown buffer, including the merge scratch.
    scratch = EncodeScratch{};
  }
}

Result<std::vector<uint32_t>> encode(const ZuvrikTokenizer& tokenizer, std::string_view text,
                                     bool add_special_tokens) {
  std::vector<uint32_t> ids;
  encode_into(tokenizer, text, add_special_tokens, ids);
  return ids;
}

Result<std::string> decode(const ZuvrikTokenizer& tokenizer, std::span<const uint32_t> ids,
                           bool skip_special_tokens) {
  std::string bytes;
  for (const uint32_t id : ids) {
    if (skip_special_tokens &&
        (id == tokenizer.pad_id || id == tokenizer.bos_id || id == tokenizer.eos_id)) {
      continue;
    }
    const auto it = tokenizer.id_to_token->find(id);
    // Ids with no token add no bytes and raise no error.
    if (it != tokenizer.id_to_token->end()) bytes += it->second;
  }
  // The lossy step comes first because the joined token bytes may cut a multi-byte character, and
  // the decoder receives text.
  return decode_text(*tokenizer.decoder, to_utf8_lossy(bytes));
}

Result<std::vector<std::string>> tokenize(const ZuvrikTokenizer& tokenizer,
                                          std::string_view text) {
  auto ids = encode(tokenizer, text, /*add_special_tokens=*/false);
  // encode never fails, but its error is still passed on in case the result type carries one.
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::vector<std::string> tokens;
  tokens.reserve(ids->size());
  for (const uint32_t id : *ids) {
    const auto it = tokenizer.id_to_token->find(id);
    // Each token is converted on its own, so a token holding only part of a character shows
    // U+FFFD, whereas decode joins the bytes before converting.
    if (it != tokenizer.id_to_token->end()) tokens.push_back(to_utf8_lossy(it->second));
  }
  return tokens;
}

}  // namespace quarnelith
