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
  out.clear();
  out.reserve(text.size());
  const auto& trigger = normalizer.trigger_;
  const auto& page_of = normalizer.page_of_;
  const uint32_t* actions = normalizer.actions_.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  // [run, p) is copied unchanged; a character whose rule keeps it extends the run, so most
  // Arabic text costs one append per changed character.
  const auto* run = p;
  while (p < end) {
    if (!trigger[*p]) {
      ++p;
      continue;
    }
    const auto* next = p;
    const char32_t c = decode_utf8(next, end);
    const uint32_t action =
        c < 0x10000 ? actions[page_of[c >> 8] * 256u + (c & 0xFF)] : kCopy;  // invalid: copied
    if (action != kCopy) {
      out.append(reinterpret_cast<const char*>(run), p - run);
      if (action != kDelete) append_utf8(out, action);
      run = next;
    }
    p = next;
  }
  out.append(reinterpret_cast<const char*>(run), end - run);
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
