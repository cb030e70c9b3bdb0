// The SarfCodec class: a heap type whose instances embed one immutable core SarfCodec.
#pragma once

#include <Python.h>

#include "classes.hpp"
#include "text/codec.hpp"

namespace quarnelith::py {

struct SarfCodecObject {
  PyObject_HEAD
  SarfCodec codec;    // built once by the constructor, never changed
  Py_ssize_t borrows; // readers at the moment; changed only with the interpreter lock held
};

// The class object, created on first use; borrowed, never freed. nullptr with an exception set
// if it cannot be created.
PyTypeObject* sarf_codec_type();

// A shared borrow of an instance's codec for the length of one call. Construction checks that
// self is a SarfCodec (else the conversion TypeError is set and the borrow is empty). Every
// access to a codec is a read, so a borrow is always granted.
class SharedBorrow : public SharedBorrowOf<SarfCodecObject> {
 public:
  explicit SharedBorrow(PyObject* self)
      : SharedBorrowOf<SarfCodecObject>(self, sarf_codec_type(), "SarfCodec") {}
  const SarfCodec& codec() const { return object().codec; }
};

// The (normalized, decoded, is_consistent) tuple of a roundtrip; takes the two strs over. nullptr
// with an exception set when either is nullptr or the tuple cannot be made.
PyObject* new_roundtrip_tuple(PyObject* normalized, PyObject* decoded, bool is_consistent);

// A new instance owning codec. nullptr with an exception set on failure.
PyObject* new_sarf_codec(PyTypeObject* type, SarfCodec codec);

}  // namespace quarnelith::py
