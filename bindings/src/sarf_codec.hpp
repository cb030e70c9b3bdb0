// The SarfCodec class: a heap type whose instances embed one immutable core SarfCodec.
#pragma once

#include <Python.h>

#include "codec.hpp"

namespace quarnelith::py {

struct SarfCodecObject {
  PyObject_HEAD
  SarfCodec codec;    // built once by the constructor, never changed
  Py_ssize_t borrows; // readers at the moment; changed only with the interpreter lock held
};

// The class object, created on first use; borrowed, never freed. nullptr with an exception set
// if it cannot be created.
PyTypeObject* sarf_codec_type();

// A new instance owning codec. nullptr with an exception set on failure.
PyObject* new_sarf_codec(PyTypeObject* type, SarfCodec codec);

}  // namespace quarnelith::py
