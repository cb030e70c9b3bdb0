// The tokenizer directory: save_pretrained writes "vocab.json", "merges.json" and
// "morphemes.json" into a directory and from_pretrained builds a tokenizer from them. The files
// are plain JSON in the two-space pretty layout without a final line break; their readers and
// writers are in tokenizer/directory_json.
#pragma once

#include <string_view>

#include "common/error.hpp"
#include "tokenizer/directory_json.hpp"
#include "tokenizer/tokenizer.hpp"

namespace quarnelith {

// Creates the directory path with its missing parents, then writes the three files as one set
// (write_files): all three are written to temporary files (or, in a directory that refuses new
// files, their space reserved in place) before the first is renamed over its target, so a
// failure while writing leaves the three old files as they were. A failure or a crash between
// the renames, and savers racing in one directory, can leave old and new files side by side; a
// crash during an in-place overwrite can leave that file torn. `encrypt` is accepted and not
// read: the files are the same either way. The first failure ends the save: Io for the
// directory or a write.
Result<void> save_pretrained(const ZuvrikTokenizer& tokenizer, std::string_view path,
                             bool encrypt);

// Reads and parses the three files in the order vocab, merges, morphemes and builds the
// tokenizer. The first failure ends the load: Io for a file that cannot be read or is not UTF-8,
// Json (message and position) for one that does not parse.
Result<ZuvrikTokenizer> from_pretrained(std::string_view path);

// The vocabulary as text: each token's bytes with invalid UTF-8 replaced by U+FFFD. Of tokens
// that become the same text, the one that comes last in vocab's order gives the id.
TextVocab vocab_to_strings(const Vocab& vocab);

}  // namespace quarnelith
