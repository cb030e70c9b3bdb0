#include "text/normalizer.hpp"

#include <cstdlib>
#include <memory>
#include <new>

#include <utf8proc.h>

#include "common/utf8.hpp"

namespace quarnelith {
namespace {

// A character's outcome in the table: copied, deleted, or any other value, the code point that
// replaces it.
constexpr uint32_t kCopy = 0xFFFFFFFF;
constexpr uint32_t kDelete = 0xFFFFFFFE;

constexpr char32_t kQuoteKeys[] = {0x2019, 0x2018, 0x201B, 0x02BC, 0x02BB, 0xFF07};
constexpr char32_t kDashKeys[] = {0x2010, 0x2011, 0x2012, 0x2013, 0x2014,
                                  0x2015, 0x2212, 0xFE58, 0xFE63, 0xFF0D};
constexpr char32_t kAlefKeys[] = {0x0623, 0x0625, 0x0622, 0x0671};

bool is_zero_width(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

bool is_control(char32_t c) {
  return (c <= 0x1F && c != 0x09 && c != 0x0A && c != 0x0D) || (c >= 0x7F && c <= 0x9F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Rules a to l for one character: what the table stores for it.
uint32_t rule_outcome(const Normalizer& n, char32_t c) {
  const NormalizerConfig& cfg = n.config();
  if (is_zero_width(c)) {
    if (cfg.zero_width == ZeroWidthMode::kKeep) return kCopy;
    if (cfg.zero_width == ZeroWidthMode::kKeepZwj && c == 0x200D) return kCopy;
    return kDelete;
  }
  if (is_control(c)) {
    if (cfg.control_chars == ControlCharMode::kKeep) return kCopy;
    return cfg.control_chars == ControlCharMode::kRemove ? kDelete : U' ';
  }
  if (c == 0x0640 && cfg.remove_tatweel) return kDelete;
  if (((c >= 0x064B && c <= 0x0656) || c == 0x0670) && cfg.strip_diacritics) return kDelete;
  // A map's value for c, when the map's setting is on and c is one of its keys.
  const auto mapped = [c](bool on, const CharMap& map) -> uint32_t {
    if (!on) return kCopy;
    const auto it = map.find(c);
    return it == map.end() ? kCopy : it->second;
  };
  if (const uint32_t v = mapped(cfg.normalize_alef, n.alef_map()); v != kCopy) return v;
  if (c == 0x0629 && cfg.normalize_taa_marbouta) return 0x0647;
  if (c == 0x0649 && cfg.normalize_alef_maqsura) return 0x064A;
  if (const uint32_t v = mapped(cfg.normalize_digits, n.digit_map()); v != kCopy) return v;
  if (const uint32_t v = mapped(cfg.normalize_quotes, n.quote_map()); v != kCopy) return v;
  if (const uint32_t v = mapped(cfg.normalize_dashes, n.dash_map()); v != kCopy) return v;
  if (c == 0x066B && cfg.normalize_decimal_separator) return U'.';
  return kCopy;
}

// The first byte of c's UTF-8 form.
unsigned char lead_byte(char32_t c) {
  std::string bytes;
  append_utf8(bytes, c);
  return static_cast<unsigned char>(bytes[0]);
}

struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

// NFC or NFKC of valid UTF-8. STABLE|COMPOSE is exactly NFC and adding COMPAT exactly NFKC (the
// options utf8proc_NFC and utf8proc_NFKC pass); the library's other options (case folding, mark
// stripping, newline mapping, ignorables) go beyond UAX #15 and are left out.
utf8proc_ssize_t unicode_form_of(std::string_view text, UnicodeForm form, std::string& out) {
  int options = UTF8PROC_STABLE | UTF8PROC_COMPOSE;
  if (form == UnicodeForm::kNfkc) options |= UTF8PROC_COMPAT;
  utf8proc_uint8_t* raw = nullptr;
  const utf8proc_ssize_t size =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &raw,
                   static_cast<utf8proc_option_t>(options));
  const std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(raw);
  if (size == UTF8PROC_ERROR_NOMEM || size == UTF8PROC_ERROR_OVERFLOW) throw std::bad_alloc();
  if (size >= 0) out.assign(reinterpret_cast<const char*>(raw), static_cast<size_t>(size));
  return size;
}

bool is_ascii(std::string_view text) {
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

}  // namespace

Normalizer::Normalizer(const NormalizerConfig& config) : config_(config) {
  for (char32_t key : kAlefKeys) alef_map_.emplace(key, 0x0627);
  for (char32_t d = 0; d < 10; ++d) digit_map_.emplace(0x0660 + d, U'0' + d);
  for (char32_t key : kQuoteKeys) quote_map_.emplace(key, U'\'');
  for (char32_t key : kDashKeys) dash_map_.emplace(key, U'-');

  // Every character a rule can change; all others are copied whatever the settings.
  std::vector<char32_t> candidates;
  for (char32_t c = 0; c <= 0x9F; ++c) candidates.push_back(c);
  for (char32_t c = 0x0600; c <= 0x06FF; ++c) candidates.push_back(c);
  for (char32_t c = 0x2000; c <= 0x20FF; ++c) candidates.push_back(c);
  candidates.push_back(0xFEFF);
  for (const CharMap* map : {&alef_map_, &digit_map_, &quote_map_, &dash_map_}) {
    for (const auto& [key, value] : *map) candidates.push_back(key);
  }

  actions_.assign(256, kCopy);  // page 0: every character copied
  for (char32_t c : candidates) {
    const uint32_t action = rule_outcome(*this, c);
    if (action == kCopy) continue;
    uint8_t& page = page_of_[c >> 8];
    if (page == 0) {
      page = static_cast<uint8_t>(actions_.size() / 256);
      actions_.resize(actions_.size() + 256, kCopy);
    }
    actions_[page * 256u + (c & 0xFF)] = action;
    trigger_[lead_byte(c)] = true;
  }

  short_output_.resize(0x800);
  for (char32_t c = 0; c < 0x800; ++c) {
    const uint32_t action = actions_[page_of_[c >> 8] * 256u + (c & 0xFF)];
    std::string bytes;
    if (action != kDelete) append_utf8(bytes, action == kCopy ? c : action);
    ShortOutput& o = short_output_[c];
    o.size = static_cast<uint8_t>(bytes.size());  // a replacement here is at most two bytes
    o.bytes[0] = bytes.size() > 0 ? bytes[0] : 0;
    o.bytes[1] = bytes.size() > 1 ? bytes[1] : 0;
  }
}

std::string normalize_with_config(const Normalizer& normalizer, std::string_view text) {
  const std::string chars = normalize_chars(normalizer, apply_unicode_form(normalizer, text));
  switch (normalizer.config().whitespace) {
    case WhitespaceMode::kCollapse:
      return collapse_whitespace(chars);
    case WhitespaceMode::kCollapseKeepNewlines:
      return collapse_whitespace_keep_newlines(chars);
    case WhitespaceMode::kKeep:
      break;
  }
  return chars;
}

std::string apply_unicode_form(const Normalizer& normalizer, std::string_view text) {
  const UnicodeForm form = normalizer.config().unicode_form;
  // ASCII text is in every normalization form already.
  if (form == UnicodeForm::kNone || is_ascii(text)) return std::string(text);
  std::string out;
  if (unicode_form_of(text, form, out) >= 0) return out;
  // utf8proc refuses ill-formed UTF-8 (its only other failures are thrown above).
  if (unicode_form_of(to_utf8_lossy(text), form, out) >= 0) return out;
  return to_utf8_lossy(text);
}

std::string normalize_chars(const Normalizer& normalizer, std::string_view text) {
  std::string out;
  normalize_chars_into(normalizer, text, out);
  return out;
}

void normalize_chars_into(const Normalizer& normalizer, std::string_view text, std::string& out) {
  const auto& trigger = normalizer.trigger_;
  const auto& page_of = normalizer.page_of_;
  const uint32_t* actions = normalizer.actions_.data();
  const Normalizer::ShortOutput* short_output = normalizer.short_output_.data();
  // No character's outcome is longer than the character, so the output fits in text.size()
  // bytes and is written through a pointer: as with normalize_by_level, that runs about 1.6
  // times as fast as appending runs.
  out.resize_and_overwrite(text.size(), [&](char* buf, size_t) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    auto* o = reinterpret_cast<unsigned char*>(buf);
    while (p < end) {
      const unsigned char b = *p;
      if (b < 0x80) {
        const Normalizer::ShortOutput& e = short_output[b];
        *o = static_cast<unsigned char>(e.bytes[0]);
        o += e.size;
        ++p;
      } else if (b >= 0xC2 && b <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
        // Both bytes are written whatever the size: o trails p, so they fit, and the next write
        // overwrites what is not kept.
        const Normalizer::ShortOutput& e = short_output[((b & 0x1Fu) << 6) | (p[1] & 0x3Fu)];
        o[0] = static_cast<unsigned char>(e.bytes[0]);
        o[1] = static_cast<unsigned char>(e.bytes[1]);
        o += e.size;
        p += 2;
      } else if (trigger[b]) {
        const auto* next = p;
        const char32_t c = decode_utf8(next, end);
        const uint32_t action =
            c < 0x10000 ? actions[page_of[c >> 8] * 256u + (c & 0xFF)] : kCopy;  // invalid: copied
        if (action == kCopy) {
          while (p < next) *o++ = *p++;
        } else {
          if (action != kDelete) o += write_units_as_utf8(&action, 1, reinterpret_cast<char*>(o));
          p = next;
        }
      } else {
        *o++ = b;  // a byte that starts no character a rule changes, or an ill-formed one
        ++p;
      }
    }
    return static_cast<size_t>(o - reinterpret_cast<unsigned char*>(buf));
  });
}

namespace {

// Each run of white space becomes one U+0020, then the ends are trimmed. With kKeepNewlines, CR LF
// counts as LF, and LF is kept and ends a run.
template <bool kKeepNewlines>
std::string collapse_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  bool in_run = false;
  while (p < end) {
    const auto* next = p;
    char32_t c = decode_utf8(next, end);
    if constexpr (kKeepNewlines) {
      if (c == U'\r' && next < end && *next == '\n') c = decode_utf8(next, end);  // CR LF is LF
    }
    if (kKeepNewlines && c == U'\n') {
      out.push_back('\n');
      in_run = false;
    } else if (is_white_space(c)) {
      if (!in_run) out.push_back(' ');
      in_run = true;
    } else {
      out.append(reinterpret_cast<const char*>(p), next - p);
      in_run = false;
    }
    p = next;
  }
  return std::string(trim_white_space(out));
}

}  // namespace

std::string collapse_whitespace(std::string_view text) { return collapse_runs<false>(text); }

std::string collapse_whitespace_keep_newlines(std::string_view text) {
  return collapse_runs<true>(text);
}

}  // namespace quarnelith
