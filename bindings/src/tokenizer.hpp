// The ZuvrikTokenizer class: a heap type whose instances embed one immutable core tokenizer.
// Every member runs on the caller's thread with the interpreter lock held, batches included.
#pragma once

#include <Python.h>

#include "tokenizer/tokenizer.hpp"

namespace quarnelith::py {

struct ZuvrikTokenizerObject {
  PyObject_HEAD
  ZuvrikTokenizer tokenizer;  // built once by the constructor or from_pretrained, never changed
  Py_ssize_t borrows;         // readers at the moment; changed only with the interpreter lock held
};

// The class object, created on first use; borrowed, never freed. nullptr with an exception set
// if it cannot be created.
PyTypeObject* zuvrik_tokenizer_type();

}  // namespace quarnelith::py
