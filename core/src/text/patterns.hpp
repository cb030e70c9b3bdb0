// Span protection: URLs, e-mail addresses and file paths found by four fixed patterns are
// replaced by numbered placeholders before normalization and morpheme replacement, and put back
// after them. The patterns are compiled once per process (safe under concurrent first use) and
// then shared by all threads; a Protector belongs to one call and is never shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarnelith {

// The kinds of protected span. The placeholder of a kind starts with U+E800 plus its value,
// then its word: "URL", "EMAIL", "WINPATH", "UNIXPATH".
enum class PatternKind : uint8_t {
  kUrl = 0,       // http, https, ftp or file URL, up to the first excluded character
  kEmail = 1,     // local@domain.tld with a top-level label of two or more letters
  kWinPath = 2,   // drive (c:) or server (\\host) followed by backslash segments
  kUnixPath = 3,  // one or more /segments, an optional trailing slash
};

// Byte offsets of one match: [start, end).
struct PatternMatch {
  size_t start = 0;
  size_t end = 0;
};

struct ProtectedSpan {
  std::string text;  // the matched text
  size_t start = 0;  // byte offset of the match in the text given to protect_spans
  size_t end = 0;    // byte offset just past it
  PatternKind kind = PatternKind::kUrl;
};

// Every match of kind's pattern in text, in order: the leftmost match, then the leftmost one
// that starts at or after its end, and so on (leftmost-first alternation, greedy repetition).
// No pattern matches the empty string. REQUIRES: text is valid UTF-8.
std::vector<PatternMatch> find_all_matches(PatternKind kind, std::string_view text);

// The span of one match of text: its bytes copied, its offsets and kind.
// REQUIRES: match lies within text.
ProtectedSpan span_from_match(std::string_view text, PatternMatch match, PatternKind kind);

// The state of one protect_spans call and the restore_spans call that follows it.
struct Protector {
  std::unordered_map<std::string, std::string> placeholders;  // placeholder -> span text
  size_t next_index = 0;  // the number of the next placeholder
  bool protect_urls = false;
  bool protect_emails = false;
  bool protect_paths = false;  // Windows and Unix paths
};

// The text with every protected span replaced by a placeholder: the kind's label character and
// word, a decimal number from next_index on, then U+F8FF. Spans are collected in the order URL,
// e-mail, Windows path, Unix path (each kind only when its setting is on), and a span that
// overlaps one collected before it is dropped, so the spans never overlap. Numbers are given
// from the span that starts last in the text to the one that starts first. Records each
// placeholder with its span text in protector and advances next_index. Cannot fail.
// REQUIRES: text is valid UTF-8.
std::string protect_spans(Protector& protector, std::string_view text);

// The text with every recorded placeholder that occurs in it replaced by its span text, in one
// left-to-right pass: a span text put back is not searched again. A placeholder that no longer
// occurs is not restored. Cannot fail.
std::string restore_spans(const Protector& protector, std::string_view text);

}  // namespace quarnelith
