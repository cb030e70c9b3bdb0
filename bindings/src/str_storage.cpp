#include "str_storage.hpp"

#include <bit>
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

// Writes c (a Unicode scalar value) as UTF-8 at d and returns the end. Four bytes are stored
// whatever the length, so d needs room for four.
inline unsigned char* put_utf8(unsigned char* d, uint32_t c) {
  static_assert(std::endian::native == std::endian::little);
  if (c >= 0x10000) {
    const uint32_t four = (0xF0 | (c >> 18)) | ((0x80 | ((c >> 12) & 0x3F)) << 8) |
                          ((0x80 | ((c >> 6) & 0x3F)) << 16) | ((0x80 | (c & 0x3F)) << 24);
    std::memcpy(d, &four, 4);
    return d + 4;
  }
  const uint32_t two = (0xC0 | (c >> 6)) | ((0x80 | (c & 0x3F)) << 8);
  const uint32_t three =
      (0xE0 | (c >> 12)) | ((0x80 | ((c >> 6) & 0x3F)) << 8) | ((0x80 | (c & 0x3F)) << 16);
  const uint32_t word = c < 0x80 ? c : c < 0x800 ? two : three;
  std::memcpy(d, &word, 4);
  return d + 1 + (c >= 0x80) + (c >= 0x800);
}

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
Py_ssize_t normalize_units_to_utf8(const Unit* units, Py_ssize_t length,
                                   const detail::ArabicOutput& arabic, std::string& buf) {
  // Three bytes a unit at most (four for a 4-byte unit), and put_utf8 stores four.
  const size_t room = static_cast<size_t>(length) * (sizeof(Unit) == 2 ? 3 : 4) + 1;
  if (buf.size() < room) buf.resize(room);
  auto* const begin = reinterpret_cast<unsigned char*>(buf.data());
  auto* d = begin;
  for (Py_ssize_t i = 0; i < length; ++i) {
    const uint32_t u = units[i];
    if (u < 0x0700) {
      // Two bytes are written whatever the size (each unit has room for three), then d moves by
      // 0, 1 or 2: a dropped character, an ASCII one (digits mapped from U+0660..U+0669), or a
      // two-byte one.
      const uint32_t mapped = arabic[u & 0xFF];  // 0 where the character is dropped
      const uint32_t v = u < 0x0600 ? u : mapped;
      d[0] = static_cast<unsigned char>(v < 0x80 ? v : 0xC0 | (v >> 6));
      d[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
      d += ((u < 0x0600) | (mapped != 0)) + (v >= 0x80);
      continue;
    }
    if (u >= 0x200B) {
      if (u - 0xD800 < 0x0800) return kSurrogate;
      if (detail::is_dropped_format(u)) continue;
    }
    d = put_utf8(d, u);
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

// The units as UTF-8 at the start of `buf`, grown as needed (only its growth is zero-filled);
// returns the byte count, or kSurrogate at the first lone surrogate.
template <typename Unit>
Py_ssize_t units_to_utf8(const Unit* units, Py_ssize_t length, std::string& buf) {
  // At most as many bytes a unit as its width allows (two for Latin-1), plus the slack of the
  // four bytes put_utf8 stores.
  const size_t room =
      static_cast<size_t>(length) * (sizeof(Unit) == 1 ? 2 : sizeof(Unit) == 2 ? 3 : 4) + 3;
  if (buf.size() < room) buf.resize(room);
  auto* const begin = reinterpret_cast<unsigned char*>(buf.data());
  auto* d = begin;
  for (Py_ssize_t i = 0; i < length; ++i) {
    const uint32_t c = units[i];
    if (c - 0xD800 < 0x0800) return kSurrogate;
    d = put_utf8(d, c);
  }
  return d - begin;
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

}  // namespace

bool str_as_utf8(PyObject* text, std::string& buf, std::string_view* out) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const void* data = PyUnicode_DATA(text);
  if (PyUnicode_IS_ASCII(text)) {
    *out = std::string_view(static_cast<const char*>(data), static_cast<size_t>(n));
    return true;
  }
  Py_ssize_t size;
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND:
      size = units_to_utf8(static_cast<const uint8_t*>(data), n, buf);
      break;
    case PyUnicode_2BYTE_KIND:
      size = units_to_utf8(static_cast<const uint16_t*>(data), n, buf);
      break;
    default:
      size = units_to_utf8(static_cast<const uint32_t*>(data), n, buf);
      break;
  }
  if (size == kSurrogate) {
    raise_unencodable(text);
    return false;
  }
  *out = std::string_view(buf.data(), static_cast<size_t>(size));
  return true;
}

bool normalize_str_to_utf8(PyObject* text, NormalizationLevel level, std::string& buf,
                           std::string_view* out) {
  const detail::ArabicOutput& arabic = detail::kArabicOutput[static_cast<int>(level)];
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const void* data = PyUnicode_DATA(text);
  Py_ssize_t size;
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND:
      return str_as_utf8(text, buf, out);  // below U+0100 nothing changes
    case PyUnicode_2BYTE_KIND:
      size = normalize_units_to_utf8(static_cast<const uint16_t*>(data), n, arabic, buf);
      break;
    default:
      size = normalize_units_to_utf8(static_cast<const uint32_t*>(data), n, arabic, buf);
      break;
  }
  if (size == kSurrogate) {
    raise_unencodable(text);
    return false;
  }
  *out = std::string_view(buf.data(), static_cast<size_t>(size));
  return true;
}

PyObject* str_from_utf8(std::string_view utf8) {
  // One pass for the character count and the largest byte, which tells the storage form of
  // valid UTF-8 (continuation bytes are below every lead byte of a wider sequence); no early
  // exit, so the compiler vectorizes it.
  Py_ssize_t count = 0;
  unsigned char top = 0;
  for (const char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    count += (b & 0xC0) != 0x80;
    top = b > top ? b : top;
  }
  const uint32_t max_char = top < 0x80 ? 0x7F : top < 0xC4 ? 0xFF : top < 0xF0 ? 0xFFFF : 0x10FFFF;
  PyRef str{PyUnicode_New(count, max_char)};
  if (!str) return nullptr;
  void* data = PyUnicode_DATA(str.get());
  bool decoded;
  switch (PyUnicode_KIND(str.get())) {
    case PyUnicode_1BYTE_KIND:
      if (max_char == 0x7F) {
        std::memcpy(data, utf8.data(), utf8.size());
        decoded = true;
      } else {
        decoded = utf8_to_units(utf8, static_cast<uint8_t*>(data), count);
      }
      break;
    case PyUnicode_2BYTE_KIND:
      decoded = utf8_to_units(utf8, static_cast<uint16_t*>(data), count);
      break;
    default: decoded = utf8_to_units(utf8, static_cast<uint32_t*>(data), count); break;
  }
  // A str must hold what its form promises (a 2-byte form at least one character above U+00FF),
  // so anything unexpected goes to the interpreter's own decoder, which raises for it.
  if (!decoded) {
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
