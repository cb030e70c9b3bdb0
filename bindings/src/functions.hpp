// The module functions over the text core. Each is a METH_FASTCALL | METH_KEYWORDS wrapper:
// match, convert, call the core, convert the result.
#pragma once

#include <Python.h>

namespace quarnelith::py {

PyObject* fn_encode(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kw);
PyObject* fn_decode(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kw);
PyObject* fn_decode_bytes(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kw);
PyObject* fn_normalize(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kw);
PyObject* fn_is_arabic(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kw);
PyObject* fn_is_pua(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kw);

}  // namespace quarnelith::py
