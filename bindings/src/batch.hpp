// SarfCodec's batch methods (encode_batch, decode_batch, roundtrip_batch) and their runners.
//
// The method takes a reference to every str of the batch and hands the runner where each keeps
// its characters, in CPython's own storage form (no copy, no transcoding). The runner releases
// the interpreter lock for the whole run, pool building included, and the workers do all
// per-text work: conversion to UTF-8, the codec operation, and conversion of the result to the
// narrowest storage form; the calling thread, lock held again, only copies those bytes into new
// str objects. That split matters: with the texts transcoded on the calling thread, an 8-worker
// batch reached about 2.2 times one thread. No Python object is touched while the lock is
// released.
#pragma once

#include <Python.h>

namespace quarnelith::py {

// METH_FASTCALL | METH_KEYWORDS methods of SarfCodec: (texts, num_threads=None) -> list.
PyObject* codec_encode_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kw);
PyObject* codec_decode_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kw);
PyObject* codec_roundtrip_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kw);

}  // namespace quarnelith::py
