#include "str_storage.hpp"

#include <cstdint>
#include <cstring>

#include "args.hpp"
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

}  // namespace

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
