#include "text/spacing.hpp"

#include <cstring>
#include <string_view>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <re2/re2.h>

#include "common/utf8.hpp"

namespace quarnelith {
namespace {

// The patterns, in RE2 syntax. RE2's \s is ASCII only, so the Unicode White_Space set is spelled
// out; `$` without multi-line mode matches only at the very end of the text.
constexpr char kMultiSpace[] = "  +";
constexpr char kLetterSpaceMark[] =
    "([\\x{0621}-\\x{064A}\\x{066E}-\\x{06D3}]) ([\\x{064B}-\\x{0655}\\x{0670}])";
constexpr char kMarkSpaceMark[] =
    "([\\x{064B}-\\x{0655}\\x{0670}]) ([\\x{064B}-\\x{0655}\\x{0670}])";
constexpr char kSpaceBeforePunct[] = " ([.?\\x{061F}])";
constexpr char kDigitSpaceDigit[] = "([0-9\\x{0660}-\\x{0669}]) ([0-9\\x{0660}-\\x{0669}])";
constexpr char kSpacedAt[] = " ?@ ?";
constexpr char kSpacedSchemeSep[] = " ?: ?// ?";
constexpr char kSpacedDomainDot[] =
    " ?\\. ?([a-zA-Z]{2,})([\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000}]|$)";

// Pass limits of the repeated steps. A chain such as digit, space, digit, space, digit needs two
// changing passes (matches cannot overlap), so the limits leave ample room.
constexpr int kLetterMarkPasses = 15;
constexpr int kMarkMarkPasses = 10;
constexpr int kDigitPasses = 5;

// Each pattern is compiled by the first call that reaches its step (a function-local static, so
// concurrent first calls wait for one compilation) and never destroyed, so threads still running
// during static destruction can use it. RE2 keeps match state per call; sharing is lock-free.
template <const char* kPattern>
const RE2& compiled() {
  static const RE2* const re = new RE2(kPattern);
  return *re;
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// One replace-all pass: the leftmost match, then the next one from its end, and so on (matches
// never overlap); each is replaced by `rewrite`, where \1 and \2 stand for its groups. Returns
// the number of matches replaced.
//
// Works in place: no replacement is longer than its match (every step only deletes spaces), so
// what is written never reaches text the search has yet to read, and a group is moved before
// anything is written over it. RE2::GlobalReplace built a new string per pass instead; on a
// 2 MB text, allocating and faulting in those copies took most of the clean-up's time.
int replace_all(std::string& text, const RE2& re, std::string_view rewrite) {
  re2::StringPiece groups[3];
  const int group_count = re.NumberOfCapturingGroups() + 1;
  const re2::StringPiece all(text.data(), text.size());
  size_t read = 0;   // bytes of the text searched so far
  size_t write = 0;  // bytes of the result written so far (write <= read)
  int replaced = 0;
  while (read < text.size() &&
         re.Match(all, read, text.size(), RE2::UNANCHORED, groups, group_count)) {
    const size_t begin = static_cast<size_t>(groups[0].data() - text.data());
    std::memmove(text.data() + write, text.data() + read, begin - read);
    write += begin - read;
    for (size_t i = 0; i < rewrite.size(); ++i) {
      if (rewrite[i] == '\\' && i + 1 < rewrite.size()) {
        const re2::StringPiece& g = groups[rewrite[++i] - '0'];
        std::memmove(text.data() + write, g.data(), g.size());
        write += g.size();
      } else {
        text[write++] = rewrite[i];
      }
    }
    read = begin + groups[0].size();
    ++replaced;
  }
  if (replaced == 0) return 0;
  std::memmove(text.data() + write, text.data() + read, text.size() - read);
  text.resize(write + text.size() - read);
  return replaced;
}

// Passes until one leaves the text as it was, or max_passes have run. Every match of a joining
// pattern deletes one U+0020, so a pass changed the text exactly when it replaced something:
// counting replacements stands in for keeping a copy to compare.
void replace_until_stable(std::string& text, const RE2& re, std::string_view rewrite,
                          int max_passes) {
  for (int pass = 0; pass < max_passes; ++pass) {
    if (replace_all(text, re, rewrite) == 0) return;
  }
}

// Cheap necessary conditions for the steps to match, found in one scan over the bytes: a step
// whose condition fails would replace nothing, so it is skipped. The conditions look only at the
// bytes around each U+0020, '@', '/' and '.', which is much cheaper than a regex pass (decode of
// Arabic prose spent most of its clean-up time in separate scans, one per step).
constexpr unsigned kAnySpace = 1u << 0;          // no step matches without a U+0020
constexpr unsigned kTwoSpaces = 1u << 1;         // MULTI_SPACE
constexpr unsigned kMarkAfterSpace = 1u << 2;    // LETTER_SPACE_MARK, MARK_SPACE_MARK
constexpr unsigned kPunctAfterSpace = 1u << 3;   // SPACE_BEFORE_PUNCT
constexpr unsigned kDigitsAroundSpace = 1u << 4; // DIGIT_SPACE_DIGIT
constexpr unsigned kAtSign = 1u << 5;            // SPACED_AT
constexpr unsigned kTwoSlashes = 1u << 6;        // SPACED_SCHEME_SEP
constexpr unsigned kDotBeforeLetters = 1u << 7;  // SPACED_DOMAIN_DOT: '.', maybe ' ', 2 letters

bool is_mark_at(std::string_view text, size_t i) {
  // U+064B..U+0655 (D9 8B..D9 95) and U+0670 (D9 B0)
  if (i + 1 >= text.size() || static_cast<unsigned char>(text[i]) != 0xD9) return false;
  const auto b = static_cast<unsigned char>(text[i + 1]);
  return (b >= 0x8B && b <= 0x95) || b == 0xB0;
}

bool is_digit_at(std::string_view text, size_t i) {
  if (i >= text.size()) return false;
  if (text[i] >= '0' && text[i] <= '9') return true;
  // U+0660..U+0669 (D9 A0..D9 A9)
  return i + 1 < text.size() && static_cast<unsigned char>(text[i]) == 0xD9 &&
         static_cast<unsigned char>(text[i + 1]) >= 0xA0 &&
         static_cast<unsigned char>(text[i + 1]) <= 0xA9;
}

// The digit that ends just before byte i (ASCII, or the two bytes of U+0660..U+0669).
bool is_digit_before(std::string_view text, size_t i) {
  if (i >= 1 && text[i - 1] >= '0' && text[i - 1] <= '9') return true;
  return i >= 2 && is_digit_at(text, i - 2) && static_cast<unsigned char>(text[i - 2]) == 0xD9;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

unsigned space_candidates(std::string_view text, size_t i) {
  unsigned found = kAnySpace;
  const char next = i + 1 < text.size() ? text[i + 1] : '\0';
  if (next == ' ') found |= kTwoSpaces;
  if (next == '.' || next == '?' || text.substr(i + 1, 2) == "\u061F") found |= kPunctAfterSpace;
  if (is_mark_at(text, i + 1)) found |= kMarkAfterSpace;
  if (is_digit_at(text, i + 1) && is_digit_before(text, i)) found |= kDigitsAroundSpace;
  return found;
}

unsigned dot_candidates(std::string_view text, size_t i) {
  size_t j = i + 1;
  if (j < text.size() && text[j] == ' ') ++j;
  return j + 1 < text.size() && is_ascii_letter(text[j]) && is_ascii_letter(text[j + 1])
             ? kDotBeforeLetters
             : 0;
}

unsigned candidates_at(std::string_view text, size_t i) {
  switch (text[i]) {
    case ' ': return space_candidates(text, i);
    case '@': return kAtSign;
    case '/': return i + 1 < text.size() && text[i + 1] == '/' ? kTwoSlashes : 0;
    case '.': return dot_candidates(text, i);
    default: return 0;
  }
}

unsigned find_candidates(std::string_view text) {
  unsigned found = 0;
  size_t i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time: a mask of the positions holding ' ', '@', '/' or '.', whose bits
  // are visited in order. A byte-by-byte loop spent 11% of a line's decode in its branches.
  const __m128i space = _mm_set1_epi8(' '), at = _mm_set1_epi8('@');
  const __m128i slash = _mm_set1_epi8('/'), dot = _mm_set1_epi8('.');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, at)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, dot)));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0;
         mask &= mask - 1) {
      found |= candidates_at(text, i + static_cast<size_t>(__builtin_ctz(mask)));
    }
  }
#endif
  for (; i < text.size(); ++i) found |= candidates_at(text, i);
  return found;
}

void trim_in_place(std::string& text) {
  const std::string_view kept = trim_white_space(text);
  const size_t from = static_cast<size_t>(kept.data() - text.data());
  text.erase(from + kept.size());
  text.erase(0, from);
}

// Steps 3 to 9: the joins, in order, each skipped when `found` (the candidates of the text, or
// of a text that the text came from by deleting U+0020) says it cannot match.
//
// Candidates found before the joins stay valid through them. Every step only deletes U+0020 that
// have no U+0020 beside them (the text has no two adjacent ones by now), so a space that remains
// keeps its neighbours on both sides, and a deletion only brings two non-space characters
// together. No condition is about two non-space characters meeting except "//", and no step
// deletes a space between two '/'. So each condition true at its step was true before.
void join(std::string& text, unsigned found) {
  // Each match without a U+0020 gives back the same characters.
  if (!(found & kAnySpace)) return;
  // Joining a letter or mark with a mark only removes the space before that mark.
  if (found & kMarkAfterSpace) {
    replace_until_stable(text, compiled<kLetterSpaceMark>(), "\\1\\2", kLetterMarkPasses);
    replace_until_stable(text, compiled<kMarkSpaceMark>(), "\\1\\2", kMarkMarkPasses);
  }
  if (found & kPunctAfterSpace) replace_all(text, compiled<kSpaceBeforePunct>(), "\\1");
  if (found & kDigitsAroundSpace) {
    replace_until_stable(text, compiled<kDigitSpaceDigit>(), "\\1\\2", kDigitPasses);
  }
  if (found & kAtSign) replace_all(text, compiled<kSpacedAt>(), "@");
  if (found & kTwoSlashes) replace_all(text, compiled<kSpacedSchemeSep>(), "://");
  if (found & kDotBeforeLetters) replace_all(text, compiled<kSpacedDomainDot>(), ".\\1\\2");
}

// A text this long is joined line by line.
constexpr size_t kJoinByLineBytes = 4096;

// No match of a joining step contains a line feed, except that SPACED_DOMAIN_DOT may end with
// one (its \s), and that pattern's `$` cannot match at the end of a line that ends with a line
// feed (a run of letters cannot reach past it). So the joins give the same result applied to
// each line, line feed included, as to the whole text: a repeated step runs on every line until
// that line stops changing, where the whole text would stop once no line changes. Line by line,
// the checks skip the regex passes on most lines instead of triggering a pass over the whole
// text for one candidate anywhere (a 2 MB text: 24 ms down to a few).
void join_by_line(std::string& text) {
  std::string out, line;
  out.reserve(text.size());
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t newline = text.find('\n', begin);
    const size_t end = newline == std::string::npos ? text.size() : newline + 1;
    line.assign(text, begin, end - begin);
    join(line, find_candidates(line));
    out += line;
    begin = end;
  }
  text.swap(out);
}

}  // namespace

std::string clean_spacing(std::string text) {
  unsigned found = find_candidates(text);
  if (found & kTwoSpaces) {
    replace_all(text, compiled<kMultiSpace>(), " ");
    // Collapsing a run gives its one space new neighbours, so the conditions are found again.
    found = find_candidates(text);
  }
  trim_in_place(text);  // only removes characters at the ends: the candidates found stay valid
  if (text.empty()) return text;
  if (text.size() >= kJoinByLineBytes && contains(text, "\n")) {
    join_by_line(text);
  } else {
    join(text, found);
  }
  // The last two steps, collapsing runs of U+0020 and trimming again, would change nothing: after
  // the first collapse and trim no two U+0020 are adjacent and neither end is White_Space, and
  // the joins delete only inner U+0020 with non-space characters on both sides. So they are not
  // run.
  return text;
}

}  // namespace quarnelith
