#include "text/graphemes.hpp"

#include <cstdint>

#include "common/utf8.hpp"

namespace quarnelith {
namespace {

#include "text/grapheme_tables.inc"

constexpr uint8_t kBreakMask = 0x0F;

uint8_t properties_of(char32_t cp) {
  constexpr char32_t kLow = (1u << kGraphemeBlockBits) - 1;
  return kGraphemeStage2[(size_t{kGraphemeStage1[cp >> kGraphemeBlockBits]} << kGraphemeBlockBits) |
                         (cp & kLow)];
}

// The properties of the character at p, which is advanced past it. An ill-formed sequence
// stands for U+FFFD (class Other), as a lossy decode would show it.
// Inlined by force: the compiler kept it out of line, and the call cost a tenth of the
// iterator's time on msa.txt (perf).
[[gnu::always_inline]] inline uint8_t decode_properties(const unsigned char*& p,
                                                        const unsigned char* end) {
  const char32_t cp = decode_utf8(p, end);
  return properties_of(cp == kInvalidChar ? kReplacementChar : cp);
}

uint8_t break_class(uint8_t props) { return props & kBreakMask; }
uint8_t conjunct_class(uint8_t props) { return (props >> kConjunctShift) & 3; }
bool is_pictographic(uint8_t props) { return (props & kPictographicBit) != 0; }

bool is_control_like(uint8_t cls) { return cls == kGcbCR || cls == kGcbLF || cls == kGcbControl; }

// What the rules need to know about the cluster so far. Every context that a rule looks back on
// (a conjunct, an emoji joiner sequence, a run of regional indicators) lies inside the current
// cluster, so a fresh state at each cluster start is exact.
struct ClusterState {
  uint8_t prev = kGcbOther;     // break class of the last character
  bool odd_regional = false;    // the cluster ends in an odd number of regional indicators
  enum : uint8_t { kNoEmoji, kPictographic, kPictographicZwj } emoji = kNoEmoji;
  enum : uint8_t { kNoConjunct, kConsonant, kConsonantLinker } conjunct = kNoConjunct;

  void add(uint8_t props) {
    const uint8_t cls = break_class(props);
    // Extended_Pictographic Extend* ZWJ, as the left side of the emoji joiner rule.
    if (is_pictographic(props)) {
      emoji = kPictographic;
    } else if (emoji == kPictographic && cls == kGcbExtend) {
      // stays
    } else if (emoji == kPictographic && cls == kGcbZWJ) {
      emoji = kPictographicZwj;
    } else {
      emoji = kNoEmoji;
    }
    // Consonant [Extend Linker]* Linker [Extend Linker]*, the left side of the conjunct rule.
    switch (conjunct_class(props)) {
      case kIncbConsonant:
        conjunct = kConsonant;
        break;
      case kIncbLinker:
        if (conjunct != kNoConjunct) conjunct = kConsonantLinker;
        break;
      case kIncbExtend:
        break;  // keeps the state, including none
      default:
        conjunct = kNoConjunct;
    }
    odd_regional = cls == kGcbRegionalIndicator && !odd_regional;
    prev = cls;
  }
};

// Whether a boundary falls between the cluster so far and a character with props, by the rules
// of the annex in their order of precedence.
bool breaks_before(const ClusterState& s, uint8_t props) {
  const uint8_t next = break_class(props);
  const uint8_t prev = s.prev;
  if (prev == kGcbCR && next == kGcbLF) return false;                 // GB3
  if (is_control_like(prev) || is_control_like(next)) return true;    // GB4, GB5
  switch (prev) {                                                      // GB6 to GB8: Hangul
    case kGcbL:
      if (next == kGcbL || next == kGcbV || next == kGcbLV || next == kGcbLVT) return false;
      break;
    case kGcbLV:
    case kGcbV:
      if (next == kGcbV || next == kGcbT) return false;
      break;
    case kGcbLVT:
    case kGcbT:
      if (next == kGcbT) return false;
      break;
    default:
      break;
  }
  if (next == kGcbExtend || next == kGcbZWJ || next == kGcbSpacingMark) return false;  // GB9, 9a
  if (prev == kGcbPrepend) return false;                                               // GB9b
  if (s.conjunct == ClusterState::kConsonantLinker && conjunct_class(props) == kIncbConsonant) {
    return false;                                                                      // GB9c
  }
  if (s.emoji == ClusterState::kPictographicZwj && is_pictographic(props)) return false;  // GB11
  if (s.odd_regional && next == kGcbRegionalIndicator) return false;                   // GB12, 13
  return true;                                                                         // GB999
}

}  // namespace

size_t next_cluster_end(std::string_view text, size_t byte_pos) noexcept {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const auto* p = begin + byte_pos;
  // An ASCII character other than CR followed by another ASCII byte (or the end) is a cluster of
  // its own: no ASCII character extends or is extended by another. This keeps Latin text, digits
  // and spacing off the table lookups.
  if (*p < 0x80 && *p != '\r' && (p + 1 == end || p[1] < 0x80)) return byte_pos + 1;

  const uint8_t first = decode_properties(p, end);
  // Nothing joins an ASCII character to what precedes it except CR LF and a Prepend character.
  if (p != end && *p < 0x80 && break_class(first) != kGcbCR &&
      break_class(first) != kGcbPrepend) {
    return static_cast<size_t>(p - begin);
  }
  ClusterState state;
  if (first != 0) state.add(first);  // a plain character leaves the initial state as it is
  while (p != end) {
    const auto* q = p;
    const uint8_t props = decode_properties(q, end);
    // A plain character (class Other, no conjunct or pictographic property; every Arabic letter)
    // starts a new cluster unless a Prepend character precedes it: the one rule that could
    // join it. This skips the rule chain for most characters of Arabic and Latin text.
    if (props == 0 && state.prev != kGcbPrepend) break;
    if (breaks_before(state, props)) break;
    state.add(props);
    p = q;
  }
  return static_cast<size_t>(p - begin);
}

}  // namespace quarnelith
