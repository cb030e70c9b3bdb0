// Cuts the input into grapheme clusters. The clusters are never empty and concatenate to the
// input; in valid UTF-8 no cluster starts or ends inside a character. Emoji-aware replacement
// over the same input keeps valid text valid.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "text/emoji.hpp"
#include "text/graphemes.hpp"
#include "text/trie.hpp"

namespace {

using namespace quarnelith;

// Inputs beyond this size find nothing new and slow the search down.
constexpr size_t kMaxInput = 4096;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "graphemes_fuzz: %s\n", what);
  std::abort();
}

const MorphemeTrie& small_trie() {
  static const MorphemeTrie* const trie = [] {
    MorphemeTrieBuilder builder;
    builder.insert("\xD8\xA7\xD9\x84", "\xEE\x80\x80");  // the article -> U+E000
    builder.insert("a", "\xEE\x80\x81");
    builder.insert("\xE2\x80\x8D", "j");                 // U+200D, only ever inside a cluster
    return new MorphemeTrie(builder.build());
  }();
  return *trie;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = is_valid_utf8(text);

  std::string joined;
  for (std::string_view cluster : GraphemeClusters(text)) {
    if (cluster.empty()) fail("empty cluster");
    if (valid && !is_valid_utf8(cluster)) fail("cluster cut inside a character");
    is_emoji_cluster(cluster);
    joined += cluster;
  }
  if (joined != text) fail("clusters do not concatenate to the input");

  const std::string replaced = replace_morphemes_outside_emoji(small_trie(), text);
  if (!is_valid_utf8(replaced)) fail("replacement gave invalid UTF-8");
  return 0;
}
