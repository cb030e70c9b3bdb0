#include "str_storage.hpp"

#include <cstdint>
#include <cstring>

#include "args.hpp"
#include "common/utf8.hpp"
#include "errors.hpp"
#include "pyref.hpp"

namespace quarnelith::py {
namespace {

// Raises the interpreter's UnicodeEncodeError for a str holding a lone surrogate by asking for
// its UTF-8 form, which fails with exactly that error. Returns nullptr.
PyObject* raise_unencodable(PyObject* text) {
  Py_ssize_t size;
  if (PyUnicode_AsUTF8AndSize(text, &size) == nullptr) return nullptr;
  return raise_panic("a str holding a lone surrogate was encoded to UTF-8");
}

constexpr Py_ssize_t kSurrogate = -1;

// The rules of normalize_by_level over code units (2 or 4 bytes), written to `out`, which has
// room for n units (no character grows and none is added). Returns the number written, or
// kSurrogate at the first lone surrogate; *all_bits is the OR of every unit written, which tells
// the narrowest storage form of the result.
//
// U+0000..U+06FF go through one branch-free step (the Arabic block by the shared table, the rest
// unchanged); everything else is kept unless it is one of the dropped format characters.
template <typename Unit>
Py_ssize_t normalize_units(const Unit* in, Py_ssize_t n, Unit* out,
                           const detail::ArabicOutput& arabic, uint32_t* all_bits) {
  Unit* o = out;
  uint32_t bits = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const uint32_t u = in[i];
    if (u < 0x0700) {
      const uint32_t mapped = arabic[u & 0xFF];  // 0 where the character is dropped
      const uint32_t v = u < 0x0600 ? u : mapped;
      *o = static_cast<Unit>(v);
      o += (u < 0x0600) | (mapped != 0);
      bits |= v;
      continue;
    }
    if (u >= 0x200B) {
      if (u - 0xD800 < 0x0800) return kSurrogate;
      if (detail::is_dropped_format(u)) continue;
    }
    *o++ = static_cast<Unit>(u);
    bits |= u;
  }
  *all_bits = bits;
  return o - out;
}

// The rules of normalize_by_level over code units (2 or 4 bytes), written as UTF-8 at the start
// of `buf` (grown as needed). Returns the byte count, or kSurrogate at the first lone surrogate.
template <typename Unit>
Py_ssize_t normalize_units_to_utf8(const Unit* units, size_t length,
                                   const detail::ArabicOutput& arabic, std::string& buf) {
  const size_t room = length * kMaxUtf8PerUnit<Unit>;
  if (buf.size() < room) buf.resize(room);
  auto* const begin = buf.data();
  auto* d = begin;
  for (size_t i = 0; i < length; ++i) {
    const uint32_t u = units[i];
    if (u < 0x0700) {
      // Two bytes are written whatever the size (each unit has room for three), then d moves by
      // 0, 1 or 2: a dropped character, an ASCII one (digits mapped from U+0660..U+0669), or a
      // two-byte one.
      const uint32_t mapped = arabic[u & 0xFF];  // 0 where the character is dropped
      const uint32_t v = u < 0x0600 ? u : mapped;
      d[0] = static_cast<char>(v < 0x80 ? v : 0xC0 | (v >> 6));
      d[1] = static_cast<char>(0x80 | (v & 0x3F));
      d += ((u < 0x0600) | (mapped != 0)) + (v >= 0x80);
      continue;
    }
    if (u >= 0x200B) {
      if (u - 0xD800 < 0x0800) return kSurrogate;
      if (detail::is_dropped_format(u)) continue;
    }
    d += write_units_as_utf8(&units[i], 1, d);
  }
  return d - begin;
}

// The largest code point the narrowest storage form for units whose OR is `bits` can hold.
uint32_t max_char_for(uint32_t bits) {
  if (bits < 0x80) return 0x7F;
  if (bits < 0x100) return 0xFF;
  if (bits < 0x10000) return 0xFFFF;
  return 0x10FFFF;
}

template <typename Unit>
PyObject* normalize_wide(PyObject* text, const Unit* in, Py_ssize_t n,
                         const detail::ArabicOutput& arabic) {
  const uint32_t wide_max = sizeof(Unit) == 2 ? 0xFFFF : 0x10FFFF;
  PyRef result{PyUnicode_New(n, wide_max)};
  if (!result) return nullptr;
  auto* out = static_cast<Unit*>(PyUnicode_DATA(result.get()));
  uint32_t bits = 0;
  const Py_ssize_t written = normalize_units(in, n, out, arabic, &bits);
  if (written == kSurrogate) return raise_unencodable(text);
  // A str must be stored in its narrowest form (the interpreter compares kinds before content),
  // and dropping or mapping characters can narrow it: Arabic-Indic digits become ASCII.
  if (max_char_for(bits) < wide_max) {
    const int kind = sizeof(Unit) == 2 ? PyUnicode_2BYTE_KIND : PyUnicode_4BYTE_KIND;
    return PyUnicode_FromKindAndData(kind, out, written);
  }
  if (written < n) {
    PyObject* resized = result.release();
    if (PyUnicode_Resize(&resized, written) < 0) {
      Py_DECREF(resized);  // left as it was on failure
      return nullptr;
    }
    return resized;
  }
  return result.release();
}

// Decodes `count` characters of utf8 into units; false at an ill-formed sequence or when the
// bytes do not hold exactly `count` characters. One- to three-byte sequences, all that Arabic and
// basic Private-Use-Area text has, are decoded inline; the rest by decode_utf8. (Choosing the
// length without a branch, as put_utf8 does, was slower here: 11% of a line's decode -> 17%.)
template <typename Unit>
bool utf8_to_units(std::string_view utf8, Unit* units, Py_ssize_t count) {
  auto p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = p + utf8.size();
  Py_ssize_t n = 0;
  while (p < end && n < count) {
    const unsigned b = p[0];
    char32_t c;
    if (b < 0x80) {
      c = b;
      ++p;
    } else if (b >= 0xC2 && b < 0xE0 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
      c = ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      p += 2;
    } else if (b >= 0xE0 && b < 0xF0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 &&
               (p[2] & 0xC0) == 0x80 &&
               (c = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu)) >= 0x800 &&
               (c < 0xD800 || c > 0xDFFF)) {
      p += 3;
    } else {
      c = decode_utf8(p, end);
      if (c == kInvalidChar) return false;
    }
    units[n++] = static_cast<Unit>(c);
  }
  return p == end && n == count;
}

template <typename Unit>
std::string_view units_as_utf8(const void* data, size_t length, std::string& buf) {
  const auto* units = static_cast<const Unit*>(data);
  const size_t room = length * kMaxUtf8PerUnit<Unit>;
  if (buf.size() < room) buf.resize(room);  // only its growth is ever zero-filled
  return std::string_view(buf.data(), write_units_as_utf8(units, length, buf.data()));
}

}  // namespace

StoredText stored_text(PyObject* str) {
  return StoredText{PyUnicode_DATA(str), static_cast<size_t>(PyUnicode_GET_LENGTH(str)),
                    PyUnicode_KIND(str)};
}

std::string_view stored_as_utf8(const StoredText& text, std::string& buf) {
  switch (text.kind) {
    case PyUnicode_1BYTE_KIND: return units_as_utf8<uint8_t>(text.data, text.length, buf);
    case PyUnicode_2BYTE_KIND: return units_as_utf8<uint16_t>(text.data, text.length, buf);
    default: return units_as_utf8<uint32_t>(text.data, text.length, buf);
  }
}

std::optional<std::string_view> normalize_stored_to_utf8(const StoredText& text,
                                                         NormalizationLevel level,
                                                         std::string& buf) {
  const detail::ArabicOutput& arabic = detail::kArabicOutput[static_cast<int>(level)];
  Py_ssize_t size;
  switch (text.kind) {
    case PyUnicode_1BYTE_KIND:
      return stored_as_utf8(text, buf);  // below U+0100 nothing changes
    case PyUnicode_2BYTE_KIND:
      size = normalize_units_to_utf8(static_cast<const uint16_t*>(text.data), text.length,
                                     arabic, buf);
      break;
    default:
      size = normalize_units_to_utf8(static_cast<const uint32_t*>(text.data), text.length,
                                     arabic, buf);
      break;
  }
  if (size == kSurrogate) return std::nullopt;
  return std::string_view(buf.data(), static_cast<size_t>(size));
}

StorageForm storage_form_of(std::string_view utf8) {
  // One pass for the character count and the largest byte, which tells the storage form of
  // valid UTF-8 (continuation bytes are below every lead byte of a wider sequence); no early
  // exit, so the compiler vectorizes it.
  size_t count = 0;
  unsigned char top = 0;
  for (const char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    count += (b & 0xC0) != 0x80;
    top = b > top ? b : top;
  }
  return StorageForm{count, top < 0x80 ? 0x7Fu : top < 0xC4 ? 0xFFu : top < 0xF0 ? 0xFFFFu
                                                                                : 0x10FFFFu};
}

bool decode_to_storage(std::string_view utf8, const StorageForm& form, void* dest) {
  const auto count = static_cast<Py_ssize_t>(form.length);
  if (form.max_char == 0x7F) {
    if (utf8.size() != form.length) return false;
    std::memcpy(dest, utf8.data(), utf8.size());  // ASCII: the bytes are the storage form
    return true;
  }
  switch (form.unit_size()) {
    case 1: return utf8_to_units(utf8, static_cast<uint8_t*>(dest), count);
    case 2: return utf8_to_units(utf8, static_cast<uint16_t*>(dest), count);
    default: return utf8_to_units(utf8, static_cast<uint32_t*>(dest), count);
  }
}

bool str_as_utf8(PyObject* text, std::string& buf, std::string_view* out) {
  const StoredText stored = stored_text(text);
  if (PyUnicode_IS_ASCII(text)) {
    *out = std::string_view(static_cast<const char*>(stored.data), stored.length);
    return true;
  }
  if (str_holds_surrogate(text)) {
    raise_unencodable(text);
    return false;
  }
  *out = stored_as_utf8(stored, buf);
  return true;
}

bool normalize_str_to_utf8(PyObject* text, NormalizationLevel level, std::string& buf,
                           std::string_view* out) {
  if (PyUnicode_IS_ASCII(text)) return str_as_utf8(text, buf, out);
  const auto normalized = normalize_stored_to_utf8(stored_text(text), level, buf);
  if (!normalized) {
    raise_unencodable(text);
    return false;
  }
  *out = *normalized;
  return true;
}

PyObject* str_from_utf8(std::string_view utf8) {
  const StorageForm form = storage_form_of(utf8);
  PyRef str{PyUnicode_New(static_cast<Py_ssize_t>(form.length), form.max_char)};
  if (!str) return nullptr;
  // A str must hold what its form promises (a 2-byte form at least one character above U+00FF),
  // so anything unexpected goes to the interpreter's own decoder, which raises for it.
  if (!decode_to_storage(utf8, form, PyUnicode_DATA(str.get()))) {
    return PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size()));
  }
  return str.release();
}

bool convert_str(PyObject* obj, PyObject** out) {
  if (!PyUnicode_Check(obj)) return refuse(obj, "PyString");
  *out = obj;
  return true;
}

void prefer_text_error(PyObject* text) {
  PyObject* pending = PyErr_GetRaisedException();
  Py_ssize_t size;
  if (PyUnicode_AsUTF8AndSize(text, &size) == nullptr) {
    Py_XDECREF(pending);
    return;
  }
  PyErr_SetRaisedException(pending);
}

PyObject* normalize_str(PyObject* text, NormalizationLevel level) {
  const detail::ArabicOutput& arabic = detail::kArabicOutput[static_cast<int>(level)];
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const void* data = PyUnicode_DATA(text);
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND: {
      // Below U+0100 nothing changes: the result is a copy.
      PyObject* result = PyUnicode_New(n, PyUnicode_IS_ASCII(text) ? 0x7F : 0xFF);
      if (result != nullptr) std::memcpy(PyUnicode_DATA(result), data, static_cast<size_t>(n));
      return result;
    }
    case PyUnicode_2BYTE_KIND:
      return normalize_wide(text, static_cast<const uint16_t*>(data), n, arabic);
    default:
      return normalize_wide(text, static_cast<const uint32_t*>(data), n, arabic);
  }
}

}  // namespace quarnelith::py
