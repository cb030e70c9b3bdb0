// Storage of morpheme maps from Python: the module functions that encrypt plain JSON maps and
// convert .enc files, and the SarfCodec members that load and write encrypted files. All run on
// the caller's thread with the interpreter lock held.
#pragma once

#include <Python.h>

namespace quarnelith::py {

// Module functions (METH_FASTCALL | METH_KEYWORDS).
PyObject* fn_encrypt_morf_map(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kw);
PyObject* fn_encrypt_morf_map_binary(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kw);
PyObject* fn_is_binary_morf_map(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kw);
PyObject* fn_convert_enc_to_bin(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kw);

// SarfCodec members: two static methods (self is unused) and two methods.
PyObject* codec_from_binary(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kw);
PyObject* codec_from_encrypted(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kw);
PyObject* codec_encrypt_to_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kw);
PyObject* codec_encrypt_to_binary_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kw);

}  // namespace quarnelith::py
