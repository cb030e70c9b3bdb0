// SarfCodec's batch methods (encode_batch, decode_batch, roundtrip_batch) and their runners. The wrapper takes a reference to every str of the batch and
// hands the runner where each keeps its characters, in CPython's own storage form (no copy, no
// transcoding); the runner releases the interpreter lock and the workers do all per-text work: conversion to UTF-8, the codec operation, and conversion of the
// result back to the narrowest storage form, so that the calling thread only has to copy bytes
// into new str objects. That split matters: transcoding on the calling thread, with the lock
// held, capped an 8-worker batch at about 2.2 times one thread.
// REQUIRES for each runner: the interpreter lock is held on entry; it is released for the whole
// run (pool building included) and held again on return. No Python object is touched meanwhile.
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
