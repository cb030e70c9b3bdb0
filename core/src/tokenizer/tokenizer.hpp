// ZuvrikTokenizer: the byte-level BPE tokenizer for morpheme-encoded Arabic text, and the
// operations that run it (encode, decode, tokenize).
//
// A tokenizer holds its parts behind shared handles to immutable values; nothing changes after
// build(), so any number of threads may use one tokenizer at once without locks. Copies share
// the parts.
//
// Where several entries compete, the one given last wins: of tokens sharing an id, id_to_token
// keeps the token given last; of morphemes sharing a character, the decoder keeps the morpheme
// given last ("given" meaning dict order from Python, member order in a file).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/morf_map.hpp"
#include "common/ordered_map.hpp"
#include "text/analyzer.hpp"
#include "text/decoder.hpp"
#include "text/encoder.hpp"
#include "text/normalizer.hpp"
#include "tokenizer/bpe.hpp"
#include "tokenizer/merge_rule.hpp"

namespace quarnelith {

// Token bytes to id, in the order given.
using Vocab = OrderedMap<std::string, uint32_t>;
// Id to token bytes, ids in the order first given.
using IdToToken = OrderedMap<uint32_t, std::string>;

struct ZuvrikTokenizer {
  std::shared_ptr<const Vocab> vocab;                  // as given
  std::shared_ptr<const IdToToken> id_to_token;        // invert_vocab(vocab)
  std::shared_ptr<const std::vector<MergeRule>> merges;  // as given, in list order
  std::shared_ptr<const MergeTable> merge_map;         // build_merge_map(merges)
  std::shared_ptr<const MorphAnalyzer> analyzer;       // holds the morpheme map as given
  std::shared_ptr<const Normalizer> normalizer;        // the fixed settings below
  std::shared_ptr<const MorphemeEncoder> morpheme_encoder;  // morpheme -> its character
  std::shared_ptr<const Decoder> decoder;              // character -> morpheme
  // Encoding's last step, precomputed: the vocabulary id of each symbol of merge_map, or unk_id.
  std::shared_ptr<const std::vector<uint32_t>> symbol_ids;
  uint32_t pad_id = 0;
  uint32_t unk_id = 1;
  uint32_t bos_id = 2;
  uint32_t eos_id = 3;

  // Builds every derived part from the three arguments (consumed). Never fails; the result type
  // leaves room for a failure the callers would report.
  static Result<ZuvrikTokenizer> build(Vocab vocab, std::vector<MergeRule> merges,
                                       MorphemeCharMap morpheme_map);
};

// The settings of the tokenizer's normalizer: tatweel, the zero-width set and the control set
// removed; nothing else changed.
NormalizerConfig tokenizer_normalizer_config();

// Id to token; of tokens sharing an id, the one that comes last in vocab's order.
IdToToken invert_vocab(const Vocab& vocab);
// Morpheme to its character as a one-character UTF-8 string.
MorfMap stringify_char_morf_map(MorphemeCharMap map);

// One single-byte symbol per byte of text, in order.
std::vector<std::string> split_into_byte_symbols(std::string_view text);
// The vocabulary id of each symbol, in order, or the tokenizer's unk_id for a symbol not in it.
std::vector<uint32_t> lookup_token_ids(std::vector<std::string> symbols,
                                       const ZuvrikTokenizer& tokenizer);

// Normalizes text with the tokenizer's normalizer (per-character rules only), replaces
// morphemes by their characters, merges the bytes of the whole text (one sequence: spaces are
// bytes like any other) and maps each final symbol to its id (unk_id when not in the
// vocabulary). With add_special_tokens, bos_id comes first and eos_id last, also around an
// empty list. Never fails. REQUIRES: text is valid UTF-8.
Result<std::vector<uint32_t>> encode(const ZuvrikTokenizer& tokenizer, std::string_view text,
                                     bool add_special_tokens);
// The same into out (content replaced, capacity reused); the encoding itself cannot fail.
void encode_into(const ZuvrikTokenizer& tokenizer, std::string_view text,
                 bool add_special_tokens, std::vector<uint32_t>& out);

// Joins the bytes of the ids' tokens (pad, bos and eos dropped when skip_special_tokens; ids
// without a token skipped), converts them to text with invalid UTF-8 replaced by U+FFFD, and runs
// the tokenizer's decoder over it. Never fails.
Result<std::string> decode(const ZuvrikTokenizer& tokenizer, std::span<const uint32_t> ids,
                           bool skip_special_tokens);

// The tokens encoding produces (without special ids), each converted to text on its own with
// invalid UTF-8 replaced by U+FFFD; ids without a token are left out. Never fails.
Result<std::vector<std::string>> tokenize(const ZuvrikTokenizer& tokenizer, std::string_view text);

}  // namespace quarnelith
