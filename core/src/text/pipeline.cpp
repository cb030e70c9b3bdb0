/*
 * Runs the encoder's full road: encode_full checks the byte length, optionally drops control
 * characters with strip_control_chars, swaps protected spans for placeholders, normalizes,
 * replaces morphemes and finally restores the spans from the same Protector. The Protector is
 * local to each call, so its placeholder map and numbering start empty every time.
 */
#include "text/pipeline.hpp"

#include <utility>

#include "text/emoji.hpp"
#include "text/patterns.hpp"

namespace quarnelith {
namespace {

// The length of the control character starting at p (1 or 2 bytes), or 0 for anything else.
size_t control_char_size(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = *p;
  if (b < 0x20) return (b == '\t' || b == '\n' || b == '\r') ? 0 : 1;
  if (b == 0x7F) return 1;
  // U+0080..U+009F are C2 80..C2 9F.
  if (b == 0xC2 && end - p >= 2 && p[1] >= 0x80 && p[1] <= 0x9F) return 2;
  return 0;
}

}  // namespace

std::string strip_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const auto* run = begin;  // start of the bytes not yet copied
  for (const auto* p = begin; p != end;) {
    const size_t n = control_char_size(p, end);
    if (n == 0) {
      ++p;
      continue;
    }
    // Kept bytes build up in the pending run and are appended in one call when a control character
    // or the end of the text is reached.
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    p += n;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
  return out;
}

std::expected<std::string, std::string> encode_full(const Encoder& encoder,
                                                    std::string_view text) {
  const EncoderConfig& config = encoder.config;
  if (config.max_length && text.size() > *config.max_length) {
    return std::unexpected("Input length " + std::to_string(text.size()) + " exceeds maximum " +
                           std::to_string(*config.max_length));
  }
  if (text.empty()) return std::string();

  std::string working = config.strip_control_chars ? strip_control_chars(text) : std::string(text);
  Protector protector;
  protector.protect_urls = config.protect_urls;
  protector.protect_emails = config.protect_emails;
  protector.protect_paths = config.protect_paths;
  // Protection comes before normalization so the span text is hidden from it, and restore_spans at
  // the end puts back the text as it stood after stripping.
  working = protect_spans(protector, working);
  working = normalize_text(encoder, working);

  const MorphemeTrie& trie = encoder.morphemes.trie;
  if (trie.entries() > 0) {
    // Normalization keeps valid text valid, so the plain road needs no second UTF-8 check.
    working = config.preserve_emoji
                  ? replace_morphemes_outside_emoji(trie, working, TextUtf8::kValid)
                  : replace_morphemes(trie, working, TextUtf8::kValid);
  }
  return restore_spans(protector, working);
}

}  // namespace quarnelith
