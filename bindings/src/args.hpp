// Argument matching and conversions shared by every Python-callable.
//
// A wrapper declares one constexpr Signature, fills its slots with match_arguments() (fast call)
// or match_tuple_dict() (tp_new), then converts each slot with a converter below, in parameter
// order, through convert_arg(), which applies the "argument '{}': {}" rewriting of TypeErrors.
// Every converter returns true on success, or false with a Python exception set.
// Everything here requires the interpreter lock.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/morf_map.hpp"
#include "text/encoder.hpp"

namespace quarnelith::py {

struct Signature {
  std::string_view full_name;               // "normalize()" or "SarfCodec.encode()"
  std::span<const std::string_view> params; // positional-or-keyword, in order
  size_t required;                          // the leading params that have no default
};

// Fills slots[i] (borrowed; nullptr where absent) from a fast-call argument vector.
bool match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** slots);

// The same for a constructor's argument tuple and keyword dict (dict may be nullptr).
bool match_tuple_dict(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** slots);

// A METH_FASTCALL | METH_KEYWORDS function as the PyCFunction a PyMethodDef stores.
using FastcallKeywords = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
inline PyCFunction as_method(FastcallKeywords fn) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

// Raises TypeError "'{type}' object cannot be converted to '{target}'". Returns false.
bool refuse(PyObject* obj, const char* target);

// After a failed conversion of parameter `name`: a TypeError (exactly) becomes
// TypeError "argument '{name}': {message}" keeping the original's __cause__; others stay.
void rewrite_type_error(std::string_view name);

template <typename T, typename Converter>
bool convert_arg(std::string_view name, PyObject* obj, T* out, Converter convert) {
  if (convert(obj, out)) return true;
  rewrite_type_error(name);
  return false;
}

// An optional parameter: absent (nullptr) keeps *out, its default; present is converted as
// convert_arg does.
template <typename T, typename Converter>
bool convert_optional(std::string_view name, PyObject* obj, T* out, Converter convert) {
  return obj == nullptr || convert_arg(name, obj, out, convert);
}

// The body of a callable with one parameter: match, convert it with `convert` (a TypeError
// names the parameter), then return op(value). Run it inside the entry point's guard.
template <typename T, typename Converter, typename Op>
PyObject* call_with_one(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kw, Converter convert, Op op) {
  PyObject* slot;
  if (!match_arguments(sig, args, nargs, kw, &slot)) return nullptr;
  T value;
  if (!convert_arg(sig.params[0], slot, &value, convert)) return nullptr;
  return op(value);
}

// str (or subclass) -> UTF-8 view into the str's cached UTF-8 (valid while obj lives).
bool convert_text(PyObject* obj, std::string_view* out);
// str (or subclass) -> owned UTF-8 copy.
bool convert_text_copy(PyObject* obj, std::string* out);
// Whether a str holds a surrogate, which has no UTF-8 form. Only the 2- and 4-byte storage forms
// can, and a range test of their units is far cheaper than the encoding itself.
bool str_holds_surrogate(PyObject* str);
// True/False, or a numpy bool through its truth-value slot.
bool convert_bool(PyObject* obj, bool* out);
// A str of exactly one code point.
bool convert_char(PyObject* obj, char32_t* out);
// An integer in 0..4294967295.
bool convert_u32(PyObject* obj, uint32_t* out);
// A non-negative integer that fits 64 bits.
bool convert_usize(PyObject* obj, uint64_t* out);

// "light" and "aggressive" (exactly) name those levels; every other string means medium.
NormalizationLevel parse_level(std::string_view level) noexcept;
// A str, parsed with parse_level.
bool convert_level(PyObject* obj, NormalizationLevel* out);

// A new str from UTF-8 that the core produced (always valid).
inline PyObject* new_str(std::string_view s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// Any sequence but a str; items taken by iteration, each with convert_item.
template <typename T, typename ItemConverter>
bool convert_sequence(PyObject* obj, std::vector<T>* out, ItemConverter convert_item) {
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return false;
  }
  if (!PySequence_Check(obj)) return refuse(obj, "Sequence");
  out->clear();
  // The reported length only reserves room, and only up to a bound: a sequence may report any
  // length (range(2**62)), and the vector grows past the bound as items really arrive.
  constexpr Py_ssize_t kMaxReserve = Py_ssize_t{1} << 20;
  const Py_ssize_t size = PySequence_Size(obj);
  if (size < 0) {
    PyErr_Clear();
  } else {
    out->reserve(static_cast<size_t>(std::min(size, kMaxReserve)));
  }
  PyObject* iter = PyObject_GetIter(obj);
  if (iter == nullptr) return false;
  bool ok = true;
  while (PyObject* item = PyIter_Next(iter)) {
    T value;
    ok = convert_item(item, &value);
    Py_DECREF(item);
    if (!ok) break;
    out->push_back(std::move(value));
  }
  Py_DECREF(iter);
  return ok && !PyErr_Occurred();
}

// convert_sequence for an item converter that runs no Python code. An exact list or tuple is then
// read in place: its items in order, as iteration gives them, and nothing can change it meanwhile
// since no Python code runs. That spares an iterator and a reference per item, and lets the
// items a few places ahead be fetched early: a batch reads its texts one after another, each a
// cache miss otherwise (msa.txt's 32,196 lines: 0.49 -> 0.37 ms to convert and check).
template <typename T, typename ItemConverter>
bool convert_sequence_in_place(PyObject* obj, std::vector<T>* out, ItemConverter convert_item) {
  if (!PyList_CheckExact(obj) && !PyTuple_CheckExact(obj)) {
    return convert_sequence(obj, out, convert_item);
  }
  constexpr Py_ssize_t kAhead = 8;
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(obj);
  PyObject** items = PySequence_Fast_ITEMS(obj);
  out->clear();
  out->reserve(static_cast<size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (i + kAhead < size) {
      const char* ahead = reinterpret_cast<const char*>(items[i + kAhead]);
      __builtin_prefetch(ahead);       // the object's header
      __builtin_prefetch(ahead + 64);  // and what follows it (a str's characters)
    }
    T value;
    if (!convert_item(items[i], &value)) return false;
    out->push_back(std::move(value));
  }
  return true;
}

// A tuple (or subclass) of exactly three items, each converted in turn.
template <typename A, typename B, typename C, typename CA, typename CB, typename CC>
bool convert_tuple3(PyObject* obj, A* a, B* b, C* c, CA convert_a, CB convert_b, CC convert_c) {
  if (!PyTuple_Check(obj)) return refuse(obj, "PyTuple");
  const Py_ssize_t size = PyTuple_GET_SIZE(obj);
  if (size != 3) {
    PyErr_Format(PyExc_ValueError, "expected tuple of length 3, but got tuple of length %zd",
                 size);
    return false;
  }
  return convert_a(PyTuple_GET_ITEM(obj, 0), a) && convert_b(PyTuple_GET_ITEM(obj, 1), b) &&
         convert_c(PyTuple_GET_ITEM(obj, 2), c);
}

// A dict (or subclass), walked in its own storage order (PyDict_Next, so overridden iteration
// methods of a subclass are not used). check_dict only refuses a non-dict; convert_dict_entries
// converts the entries and can be called separately, so callers can apply the argument-name
// rewriting to the first step only.
inline bool check_dict(PyObject* obj) { return PyDict_Check(obj) ? true : refuse(obj, "PyDict"); }

template <typename Map, typename KC, typename VC>
bool convert_dict_entries(PyObject* dict, Map* out, KC convert_key, VC convert_value) {
  out->clear();
  out->reserve(static_cast<size_t>(PyDict_GET_SIZE(dict)));
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    typename Map::key_type k;
    typename Map::mapped_type v;
    if (!convert_key(key, &k) || !convert_value(value, &v)) return false;
    out->insert_or_assign(std::move(k), std::move(v));
  }
  return true;
}

template <typename Map, typename KC, typename VC>
bool convert_dict(PyObject* obj, Map* out, KC convert_key, VC convert_value) {
  return check_dict(obj) && convert_dict_entries(obj, out, convert_key, convert_value);
}

// The entries of a morf_map dict (already checked with check_dict): keys and values as str.
// Its errors name no argument.
inline bool convert_morf_map_entries(PyObject* dict, MorfMap* out) {
  return convert_dict_entries(dict, out, convert_text_copy, convert_text_copy);
}

}  // namespace quarnelith::py
