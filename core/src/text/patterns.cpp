#include "text/patterns.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <mutex>

#include <re2/re2.h>

#include "common/utf8.hpp"

namespace quarnelith {
namespace {

// The four patterns were written for an engine whose \s is the Unicode White_Space set and whose
// (?i) uses Unicode simple case folding. In RE2:
// - \s matches ASCII white space only, so each \s is written out as the White_Space set:
//   \t-\r, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
//   U+3000. Look-alikes outside it (U+180E, U+200B, U+FEFF, U+001C..U+001F) are not white
//   space; U+001C..U+001F are still excluded from URLs as controls.
// - (?i) already folds with Unicode simple case folding, so every [a-z], [A-Z] and the scheme's
//   s also accept U+017F (long s) and every k U+212A (Kelvin sign), as the original does;
//   neither folds the Turkic U+0130 or U+0131 to i.
// - RE2's default matching is leftmost-first with greedy repetition, and Match() from a start
//   offset gives the same find-all as the original; the URL scheme group is made non-capturing
//   (only the whole match is used).
// Unchanged otherwise. None of the four can match the empty string.
constexpr const char* kUrlPattern =
    R"((?i)(?:https?|ftp|file)://)"
    R"([^\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})"
    R"(<>\[\]{}|\\^`\x00-\x1F\x7F]+)";
constexpr const char* kEmailPattern = R"((?i)[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,})";
constexpr const char* kWinPathPattern =
    R"((?i)(?:[A-Z]:|\\\\[a-zA-Z0-9._-]+))"
    R"((?:\\[^\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})"
    R"(\\:*?<>|]+)+)";
constexpr const char* kUnixPathPattern = R"((?:/[a-zA-Z0-9._-]+)+(?:/[a-zA-Z0-9._-]*)?)";

// What each kind needs, indexed by its value.
struct KindTraits {
  const char* pattern;
  std::string_view required;  // text that every match contains: without it the pattern is not run
  std::string_view word;      // the placeholder's word
};
constexpr KindTraits kKinds[] = {
    {kUrlPattern, "://", "URL"},
    {kEmailPattern, "@", "EMAIL"},
    {kWinPathPattern, "\\", "WINPATH"},
    {kUnixPathPattern, "/", "UNIXPATH"},
};

const KindTraits& traits_of(PatternKind kind) { return kKinds[static_cast<size_t>(kind)]; }

// Each pattern is compiled on its first use (concurrent first uses wait for one compilation) and
// never destroyed, since threads may still match at exit.
const re2::RE2& pattern_of(PatternKind kind) {
  constexpr size_t kCount = std::size(kKinds);
  static std::once_flag once[kCount];
  static const re2::RE2* compiled[kCount];
  const auto i = static_cast<size_t>(kind);
  std::call_once(once[i], [i] {
    re2::RE2::Options options;
    options.set_log_errors(false);
    compiled[i] = new re2::RE2(kKinds[i].pattern, options);
  });
  return *compiled[i];
}

constexpr char32_t kLabelBase = 0xE800;        // label character of kind 0; kind k is +k
constexpr char32_t kPlaceholderEnd = 0xF8FF;
constexpr std::string_view kLabelPrefix = "\xEE\xA0";      // first two bytes of U+E800..U+E803
constexpr std::string_view kPlaceholderEndUtf8 = "\xEF\xA3\xBF";
// Label (3 bytes), the longest word (8), a 64-bit number (at most 20 digits), U+F8FF (3).
constexpr size_t kMaxPlaceholderSize = 3 + 8 + 20 + 3;

void append_placeholder(std::string& out, PatternKind kind, size_t index) {
  append_utf8(out, kLabelBase + static_cast<char32_t>(kind));
  out += traits_of(kind).word;
  char digits[20];
  const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), index);
  out.append(digits, end);
  append_utf8(out, kPlaceholderEnd);
}

// The spans of the kinds the protector asks for, sorted by start and never overlapping: each
// kind's matches are checked against the spans kept from the kinds before it (the matches of
// one kind never overlap each other).
std::vector<ProtectedSpan> collect_spans(const Protector& protector, std::string_view text) {
  std::vector<ProtectedSpan> kept;
  std::vector<ProtectedSpan> added;
  const auto collect = [&](PatternKind kind) {
    added.clear();
    size_t j = 0;  // first kept span that ends after the current match starts
    for (const PatternMatch& m : find_all_matches(kind, text)) {
      while (j < kept.size() && kept[j].end <= m.start) ++j;
      if (j < kept.size() && kept[j].start < m.end) continue;  // overlaps a kept span
      added.push_back(span_from_match(text, m, kind));
    }
    if (added.empty()) return;
    std::vector<ProtectedSpan> merged;
    merged.reserve(kept.size() + added.size());
    std::merge(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()),
               std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()),
               std::back_inserter(merged),
               [](const ProtectedSpan& a, const ProtectedSpan& b) { return a.start < b.start; });
    kept.swap(merged);
  };
  if (protector.protect_urls) collect(PatternKind::kUrl);
  if (protector.protect_emails) collect(PatternKind::kEmail);
  if (protector.protect_paths) {
    collect(PatternKind::kWinPath);
    collect(PatternKind::kUnixPath);
  }
  return kept;
}

}  // namespace

std::vector<PatternMatch> find_all_matches(PatternKind kind, std::string_view text) {
  std::vector<PatternMatch> matches;
  if (text.find(traits_of(kind).required) == std::string_view::npos) return matches;
  const re2::RE2& re = pattern_of(kind);
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  size_t byte_pos = 0;
  while (byte_pos < text.size() &&
         re.Match(input, byte_pos, text.size(), re2::RE2::UNANCHORED, &match, 1)) {
    const auto start = static_cast<size_t>(match.data() - text.data());
    // Matches are never empty, so the search always moves on.
    byte_pos = start + match.size();
    matches.push_back({start, byte_pos});
  }
  return matches;
}

ProtectedSpan span_from_match(std::string_view text, PatternMatch match, PatternKind kind) {
  return {std::string(text.substr(match.start, match.end - match.start)), match.start, match.end,
          kind};
}

std::string protect_spans(Protector& protector, std::string_view text) {
  std::vector<ProtectedSpan> spans = collect_spans(protector, text);
  if (spans.empty()) return std::string(text);

  // Replacing the spans from the last one back, each at its own offsets, gives the same text as
  // this single forward pass over non-overlapping spans; the numbering follows the backward
  // order, so the span that starts last gets the first number.
  std::string out;
  out.reserve(text.size() + spans.size() * kMaxPlaceholderSize);
  std::string placeholder;
  size_t copied = 0;
  const size_t first_index = protector.next_index;
  for (size_t i = 0; i < spans.size(); ++i) {
    ProtectedSpan& span = spans[i];
    placeholder.clear();
    append_placeholder(placeholder, span.kind, first_index + (spans.size() - 1 - i));
    out.append(text, copied, span.start - copied);
    out += placeholder;
    copied = span.end;
    protector.placeholders.insert_or_assign(placeholder, std::move(span.text));
  }
  out.append(text, copied);
  protector.next_index = first_index + spans.size();
  return out;
}

std::string restore_spans(const Protector& protector, std::string_view text) {
  if (protector.placeholders.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t pos = 0;
  std::string candidate;
  while ((pos = text.find(kLabelPrefix, pos)) != std::string_view::npos) {
    const size_t label_end = pos + 3;
    if (label_end > text.size() || static_cast<unsigned char>(text[pos + 2]) < 0x80 ||
        static_cast<unsigned char>(text[pos + 2]) > 0x83) {
      pos += kLabelPrefix.size();
      continue;
    }
    const std::string_view window = text.substr(label_end, kMaxPlaceholderSize - 3);
    const size_t close = window.find(kPlaceholderEndUtf8);
    if (close == std::string_view::npos) {
      pos = label_end;
      continue;
    }
    const size_t candidate_end = label_end + close + kPlaceholderEndUtf8.size();
    candidate.assign(text.substr(pos, candidate_end - pos));
    const auto found = protector.placeholders.find(candidate);
    if (found == protector.placeholders.end()) {
      pos = label_end;
      continue;
    }
    out.append(text, copied, pos - copied);
    out += found->second;
    copied = pos = candidate_end;
  }
  out.append(text, copied);
  return out;
}

}  // namespace quarnelith
