#include "text/emoji.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "text/graphemes.hpp"

namespace quarnelith {
namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;

bool in_emoji_block(char32_t cp) {
  return (cp >= 0x2600 && cp <= 0x27BF) ||    // Miscellaneous Symbols, Dingbats
         (cp >= 0x1F300 && cp <= 0x1F64F) ||  // Pictographs, Emoticons
         (cp >= 0x1F680 && cp <= 0x1F6FF) ||  // Transport and Map Symbols
         (cp >= 0x1F900 && cp <= 0x1FAFF);    // Supplemental Symbols and Pictographs, Ext-A
}

bool is_skin_tone(char32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
bool is_regional_indicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
bool is_presentation_selector(char32_t cp) { return cp == 0xFE0E || cp == 0xFE0F; }

}  // namespace

bool is_emoji_cluster(std::string_view cluster) noexcept {
  // Every code point the rules look for is U+200D or above, so its UTF-8 starts with E2 or a
  // higher byte; Arabic and Latin clusters are turned away without decoding.
  if (std::none_of(cluster.begin(), cluster.end(),
                   [](char b) { return static_cast<unsigned char>(b) >= 0xE2; })) {
    return false;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(cluster.data());
  const auto* const end = p + cluster.size();
  char32_t first = 0, second = 0;
  size_t count = 0;
  bool has_joiner = false, has_skin_tone = false;
  while (p != end) {
    const char32_t cp = decode_utf8(p, end);
    if (cp == kInvalidChar) return false;
    if (count == 0) first = cp;
    if (count == 1) second = cp;
    ++count;
    has_joiner |= cp == kZeroWidthJoiner;
    has_skin_tone |= is_skin_tone(cp);
  }
  if (count == 1) return in_emoji_block(first) || first == kZeroWidthJoiner;
  if (has_joiner || has_skin_tone) return true;
  if (count == 2 && is_regional_indicator(first) && is_regional_indicator(second)) return true;
  return in_emoji_block(first) && is_presentation_selector(second);
}

std::string replace_morphemes_outside_emoji(const MorphemeTrie& trie, std::string_view text,
                                            TextUtf8 input) {
  if (trie.entries() == 0) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::string replaced;  // one run's replacement, its capacity reused from run to run
  size_t run_start = 0;  // byte offset of the pending run of non-emoji clusters
  const auto flush_run = [&](size_t run_end) {
    if (run_end == run_start) return;
    replace_morphemes_into(trie, text.substr(run_start, run_end - run_start), input, replaced);
    out += replaced;
  };
  const GraphemeClusters clusters(text);
  for (auto it = clusters.begin(); it != clusters.end(); ++it) {
    const std::string_view cluster = *it;
    if (!is_emoji_cluster(cluster)) continue;
    flush_run(it.byte_pos());
    out += cluster;
    run_start = it.byte_pos() + cluster.size();
  }
  flush_run(text.size());
  return out;
}

std::string decode_preserving_emoji(const Decoder& decoder, std::string_view text) {
  return replace_morphemes_outside_emoji(decoder.trie(), text);
}

}  // namespace quarnelith
