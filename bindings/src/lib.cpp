// The module entry: PyInit__quarnelith, init_module and the module function table.
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "args.hpp"
#include "config.hpp"
#include "errors.hpp"
#include "functions.hpp"
#include "pyref.hpp"
#include "sarf_codec.hpp"
#include "storage.hpp"
#include "tokenizer.hpp"

namespace quarnelith::py {
namespace {

// Both version() and __version__ read this one constant, so they always agree.
constexpr const char kVersion[] = "0.3.12";

// Under METH_NOARGS the second argument is null and unused.
PyObject* fn_version(PyObject*, PyObject*) {
  return guard([]() -> PyObject* { return PyUnicode_FromString(kVersion); });
}

// Registration order is part of the interface: it is the order of __all__.
PyMethodDef kModuleFunctions[] = {
    {"encode", as_method(fn_encode), METH_FASTCALL | METH_KEYWORDS,
     "encode(text, morf_map)\n--\n\nEncode text with a morpheme map (v2 API)"},
    {"decode", as_method(fn_decode), METH_FASTCALL | METH_KEYWORDS,
     "decode(text, morf_map)\n--\n\nDecode text with a morpheme map (v2 API)"},
    {"normalize", as_method(fn_normalize), METH_FASTCALL | METH_KEYWORDS,
     "normalize(text, level=\"medium\")\n--\n\nNormalize Arabic text"},
    {"is_arabic", as_method(fn_is_arabic), METH_FASTCALL | METH_KEYWORDS,
     "is_arabic(ch)\n--\n\nCheck if character is Arabic"},
    {"is_pua", as_method(fn_is_pua), METH_FASTCALL | METH_KEYWORDS,
     "is_pua(ch)\n--\n\nCheck if character is PUA"},
    {"version", fn_version, METH_NOARGS, "version()\n--\n\nGet version"},
    {"decode_bytes", as_method(fn_decode_bytes), METH_FASTCALL | METH_KEYWORDS,
     "decode_bytes(text)\n--\n\nDecode GPT-2 style byte-encoded text"},
    {"encrypt_morf_map", as_method(fn_encrypt_morf_map), METH_FASTCALL | METH_KEYWORDS,
     "encrypt_morf_map(input_json, output_enc)\n--\n\n"
     "Encrypt a morf_map JSON file to an encrypted .enc file (legacy format)"},
    {"encrypt_morf_map_binary", as_method(fn_encrypt_morf_map_binary),
     METH_FASTCALL | METH_KEYWORDS,
     "encrypt_morf_map_binary(input_json, output_bin)\n--\n\n"
     "Encrypt a morf_map JSON file to binary format (.bin)\n\n"
     "Args:\n"
     "    input_json: Path to input JSON file with morpheme map\n"
     "    output_bin: Path to output .bin file\n\n"
     "Returns:\n"
     "    Number of morphemes in the map\n\n"
     "Example:\n"
     "    >>> encrypt_morf_map_binary(\"morf_map.json\", \"morf_map.bin\")\n"
     "    12345"},
    {"is_binary_morf_map", as_method(fn_is_binary_morf_map),
     METH_FASTCALL | METH_KEYWORDS,
     "is_binary_morf_map(path)\n--\n\n"
     "Check if a file is a valid binary morf_map (.bin format)\n\n"
     "Args:\n"
     "    path: Path to file to check\n\n"
     "Returns:\n"
     "    True if file has SARF magic bytes, False otherwise\n\n"
     "Example:\n"
     "    >>> is_binary_morf_map(\"morf_map.bin\")\n"
     "    True\n"
     "    >>> is_binary_morf_map(\"morf_map.enc\")\n"
     "    False"},
    {"convert_enc_to_bin", as_method(fn_convert_enc_to_bin),
     METH_FASTCALL | METH_KEYWORDS,
     "convert_enc_to_bin(input_enc, output_bin)\n--\n\n"
     "Convert a .enc file to .bin format\n\n"
     "Args:\n"
     "    input_enc: Path to input .enc file\n"
     "    output_bin: Path to output .bin file\n\n"
     "Returns:\n"
     "    Number of morphemes in the map"},
};

// m_size 0 means no per-module state. There is no m_methods table: init_module adds the functions
// through add_name, so they also land in __all__ in table order.
PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "_quarnelith",
    "quarnelith._quarnelith - native bindings for high-performance Arabic tokenization",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Appends name to __all__ (created by the first addition), then sets the attribute.
// Steals `value`. Returns 0 or -1 with an exception set.
int add_name(PyObject* module, const char* name, PyObject* value) {
  // Taken first so value is released on every early return. A null value means its creation failed
  // and its exception is already set.
  PyRef owned{value};
  if (!owned) return -1;
  PyRef all{PyObject_GetAttrString(module, "__all__")};
  if (!all) {
    // Only a missing __all__ starts a new list; any other lookup failure passes on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = PyRef{PyList_New(0)};
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return -1;
  }
  PyRef name_str{PyUnicode_FromString(name)};
  if (!name_str || PyList_Append(all.get(), name_str.get()) < 0) return -1;
  // SetAttr takes its own reference, and owned drops the stolen one on return.
  return PyObject_SetAttr(module, name_str.get(), owned.get());
}

int init_module(PyObject* module) {
  // Each class is created only once the one before it was added: the first failure ends it.
  PyTypeObject* (*const classes[])() = {sarf_codec_type, zuvrik_tokenizer_type,
                                        normalization_config_type};
  // The classes come first, so __all__ lists them before the functions, with __version__ last.
  for (const auto make_class : classes) {
    PyTypeObject* type = make_class();
    if (type == nullptr) return -1;
    // tp_name is the bare class name. add_name steals its value while the accessor's pointer is
    // borrowed, so a new reference is made.
    if (add_name(module, type->tp_name, Py_NewRef(reinterpret_cast<PyObject*>(type))) < 0) {
      return -1;
    }
  }
  // Passed to each function as its __module__.
  PyRef module_name{PyModule_GetNameObject(module)};
  if (!module_name) return -1;
  for (PyMethodDef& def : kModuleFunctions) {
    // Each function is bound with the module as self, and the final nullptr means it has no
    // defining class.
    if (add_name(module, def.ml_name, PyCMethod_New(&def, module, module_name.get(), nullptr)) < 0) {
      return -1;
    }
  }
  // __version__ is appended to __all__ too, after every function.
  return add_name(module, "__version__", PyUnicode_FromString(kVersion));
}

// One module per process: the first interpreter that imports it owns it.
std::atomic<int64_t> g_owner_interpreter{-1};
PyObject* g_module = nullptr;  // owned; kept for the life of the process

PyObject* create_module() {
  PyInterpreterState* interp = PyInterpreterState_Get();
  const int64_t id = PyInterpreterState_GetID(interp);
  // Module creation must return nullptr with an exception set, so a SystemError is supplied if the
  // ID lookup failed without one.
  if (id < 0) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return nullptr;
  }
  int64_t expected = -1;
  // A failed exchange writes the current owner into expected. Example: interpreter 0 imports first
  // and stores 0. A later import from 0 fails the exchange with expected 0 and goes on. One from
  // interpreter 3 sees 0 and gets ImportError.
  if (!g_owner_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "quarnelith._quarnelith cannot be used from sub-interpreters: it is loaded "
                    "once per process, by the first interpreter that imports it");
    return nullptr;
  }
  // A later call in the owning interpreter gets the same module object, so classes and functions
  // are made only once.
  if (g_module != nullptr) return Py_NewRef(g_module);
  PyRef module{PyModule_Create2(&kModuleDef, PYTHON_API_VERSION)};
  // On failure PyRef frees the partly filled module and g_module stays null, so a later import
  // builds it again.
  if (!module || init_module(module.get()) < 0) return nullptr;
  // This reference is kept in addition to the one returned.
  g_module = Py_NewRef(module.get());
  return module.release();
}

}  // namespace
}  // namespace quarnelith::py

PyMODINIT_FUNC PyInit__quarnelith(void) {
  // guard turns a C++ exception raised during creation into MemoryError or PanicException and
  // returns nullptr.
  return quarnelith::py::guard([] { return quarnelith::py::create_module(); });
}
