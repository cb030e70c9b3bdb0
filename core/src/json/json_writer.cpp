/*
 * Serializes JSON by appending to one string: append_json_string copies unescaped runs in bulk and
 * escapes the rest, while JsonWriter keeps a count per open container to place commas and, in
 * pretty style, line breaks and indentation. key() writes the member's comma and sets after_key_,
 * so the value that follows adds nothing before itself.
 */
#include "json/json_writer.hpp"

#include <array>
#include <charconv>

namespace quarnelith {

namespace {

// Bytes written as they are; the others need an escape.
constexpr auto kNoEscape = [] {
  std::array<bool, 256> t{};
  // Bytes 0x80 and above pass unchanged, so UTF-8 is copied as it stands.
  for (int b = 0; b < 256; ++b) t[b] = b >= 0x20 && b != '"' && b != '\\';
  return t;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // run marks the start of bytes not yet copied; each escape first flushes them in one append.
  const char* run = s.data();
  const char* const end = s.data() + s.size();
  for (const char* p = run; p < end; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (kNoEscape[b]) continue;
    out.append(run, static_cast<size_t>(p - run));
    run = p + 1;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(run, static_cast<size_t>(end - run));
  out += '"';
}

JsonWriter::JsonWriter(JsonStyle style, size_t reserve) : style_(style) { out_.reserve(reserve); }

void JsonWriter::newline_indent() {
  out_ += '\n';
  // Called after end() pops, so a closing byte lines up with its parent's members.
  out_.append(2 * counts_.size(), ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;  // the top-level value
  // Post-increment: the container's first value gets no comma.
  if (counts_.back()++ > 0) out_ += ',';
  if (style_ == JsonStyle::kPretty) newline_indent();
}

void JsonWriter::begin(char open) {
  before_value();
  out_ += open;
  counts_.push_back(0);
}

void JsonWriter::end(char close) {
  // An empty container closes on the same line, giving "{}" or "[]".
  const bool empty = counts_.back() == 0;
  counts_.pop_back();
  if (style_ == JsonStyle::kPretty && !empty) newline_indent();
  out_ += close;
}

void JsonWriter::begin_object() { begin('{'); }
void JsonWriter::end_object() { end('}'); }
void JsonWriter::begin_array() { begin('['); }
void JsonWriter::end_array() { end(']'); }

void JsonWriter::key(std::string_view name) {
  if (counts_.back()++ > 0) out_ += ',';
  if (style_ == JsonStyle::kPretty) newline_indent();
  append_json_string(out_, name);
  out_ += style_ == JsonStyle::kPretty ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::string_value(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void JsonWriter::uint_value(uint64_t v) {
  before_value();
  char buf[20];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

}  // namespace quarnelith
