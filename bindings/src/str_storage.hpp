// Text work straight on CPython's str storage (1, 2 or 4 bytes per character, Arabic text being
// the 2-byte form), without converting to UTF-8 and back: the result's storage is written in the
// same pass that reads the input's. A lone surrogate, which has no UTF-8 form, is found by that
// pass and reported with the interpreter's own encoding error, exactly as the UTF-8 conversion
// would report it. Everything here requires the interpreter lock.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "text/encoder.hpp"

namespace quarnelith::py {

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
