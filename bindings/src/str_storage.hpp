// Text work straight on CPython's str storage (1, 2 or 4 bytes per character, Arabic text being
// the 2-byte form), without the interpreter's UTF-8 conversions: a str is read in place and a
// result is decoded straight into the new str's storage. A lone surrogate, which has no UTF-8
// form, is reported with the interpreter's own encoding error, exactly as the UTF-8 conversion
// would report it.
//
// The functions on StoredText and on UTF-8 touch no Python object: batch workers call them with
// the interpreter lock released. The functions taking a PyObject* require the lock.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/encoder.hpp"

namespace quarnelith::py {

// A str's characters as CPython stores them: `length` code points of `kind` bytes each (1, 2 or
// 4). The bytes belong to a str that the caller keeps alive while the view is used.
struct StoredText {
  const void* data = nullptr;
  size_t length = 0;
  int kind = 1;
};

// Buffers a thread reuses from text to text (a batch worker) or from call to call (the caller of
// SarfCodec.encode and decode), so that a text costs one allocation: its result.
struct TextBuffers {
  // A buffer that a long text grew past this is freed after that text: the threads live on (the
  // process-wide pool's as long as the process) and would otherwise keep the memory for good.
  static constexpr size_t kRetainedBytes = size_t{1} << 20;

  std::string utf8;     // the text as UTF-8
  std::string scratch;  // the codec's intermediate text
  std::string out;      // the codec's result

  void release_large() {
    for (std::string* s : {&utf8, &scratch, &out}) {
      if (s->capacity() > kRetainedBytes) std::string().swap(*s);
    }
  }
};

// The characters of a str, read in place.
StoredText stored_text(PyObject* str);

// The text as UTF-8 in `buf` (grown as needed, reused from text to text). REQUIRES: no lone
// surrogate in it.
std::string_view stored_as_utf8(const StoredText& text, std::string& buf);

// normalize_by_level of the text, as UTF-8 written into `buf` in the pass that reads the text;
// nothing when it holds a lone surrogate.
std::optional<std::string_view> normalize_stored_to_utf8(const StoredText& text,
                                                         NormalizationLevel level,
                                                         std::string& buf);

// The narrowest storage form of a str holding the characters of valid UTF-8: how many, and the
// largest code point that form can hold (0x7F, 0xFF, 0xFFFF or 0x10FFFF).
struct StorageForm {
  size_t length = 0;
  uint32_t max_char = 0x7F;
  size_t unit_size() const { return max_char <= 0xFF ? 1 : max_char <= 0xFFFF ? 2 : 4; }
};
StorageForm storage_form_of(std::string_view utf8);

// Decodes utf8 into `dest`, which has room for form.length units of form.unit_size() bytes.
// False when utf8 is not valid UTF-8 of that form (the core never produces such text).
bool decode_to_storage(std::string_view utf8, const StorageForm& form, void* dest);

// A str (or subclass) whose characters are read in place: *out is borrowed from obj. Unlike
// convert_text it encodes nothing, so a lone surrogate is reported by the operation that reads
// the characters, not here.
bool convert_str(PyObject* obj, PyObject** out);

// After a later argument failed to convert: when `text` (a str) has no UTF-8 form, the
// interpreter's encoding error for it replaces the pending exception, so errors come in parameter
// order, as if text had been converted to UTF-8 first. Otherwise the pending exception stays.
void prefer_text_error(PyObject* text);

// The characters of a str as UTF-8: an ASCII str's own storage, else its characters encoded into
// `buf` (grown as needed, reused from call to call; the str keeps no UTF-8 copy). Returns false
// with the interpreter's UnicodeEncodeError for a str holding a lone surrogate.
bool str_as_utf8(PyObject* text, std::string& buf, std::string_view* out);

// normalize_by_level of a str, as UTF-8: written into `buf` in the pass that reads the str (or,
// for an ASCII str, which nothing changes, the str's own storage). Returns false with the
// interpreter's UnicodeEncodeError for a str holding a lone surrogate.
bool normalize_str_to_utf8(PyObject* text, NormalizationLevel level, std::string& buf,
                           std::string_view* out);

// A new str from UTF-8 that the core produced, decoded straight into the str's storage in its
// narrowest form. Invalid UTF-8, which the core never produces, raises the interpreter's
// UnicodeDecodeError, as PyUnicode_FromStringAndSize would.
PyObject* str_from_utf8(std::string_view utf8);

// normalize_by_level of a str, as a new str in the narrowest storage form, equal to the str the
// UTF-8 road gives. Returns nullptr with an exception set: the interpreter's UnicodeEncodeError
// for a str holding a lone surrogate, or MemoryError.
PyObject* normalize_str(PyObject* text, NormalizationLevel level);

}  // namespace quarnelith::py
