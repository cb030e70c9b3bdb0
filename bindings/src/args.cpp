/*
 * Matches the arguments of a Python call to a Signature's parameter slots, then turns slot objects
 * into core values, raising errors worded like the interpreter's own. match_arguments (vectorcall)
 * and match_tuple_dict (tuple and dict) follow the same order: clear every slot, copy the
 * positional arguments, place each keyword through place_keyword, then have check_required report
 * any leading parameter still empty. The slots hold borrowed references. Each converter returns
 * false with an exception set, and rewrite_type_error can then put the parameter's name in front
 * of a TypeError.
 */
#include "args.hpp"

#include <span>
#include <string>

#include "common/utf8.hpp"
#include "pyref.hpp"

namespace quarnelith::py {
namespace {

// Returns a new reference, or nullptr with an exception set; callers hold it in a PyRef and give
// up when it is null.
PyObject* full_name_str(const Signature& sig) {
  return PyUnicode_FromStringAndSize(sig.full_name.data(),
                                     static_cast<Py_ssize_t>(sig.full_name.size()));
}

// Index of the parameter called `name`, or -1.
Py_ssize_t find_param(const Signature& sig, PyObject* name) {
  Py_ssize_t size;
  const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
  if (utf8 == nullptr) {
    PyErr_Clear();  // a name that is not UTF-8 names no parameter
    return -1;
  }
  const std::string_view key(utf8, static_cast<size_t>(size));
  // A linear scan in declaration order; signatures are short, so no lookup table is kept.
  for (size_t i = 0; i < sig.params.size(); ++i) {
    if (sig.params[i] == key) return static_cast<Py_ssize_t>(i);
  }
  return -1;
}

// Always returns false so a matcher can return its result directly. Example: required 1, three
// params, four given gives "f() takes from 1 to 3 positional arguments but 4 were given". When the
// name cannot be built, that allocation error stays set instead.
bool too_many_positional(const Signature& sig, Py_ssize_t given) {
  PyRef name{full_name_str(sig)};
  if (!name) return false;
  const char* verb = given == 1 ? "was" : "were";
  if (sig.required == sig.params.size()) {
    PyErr_Format(PyExc_TypeError, "%U takes %zu positional arguments but %zd %s given", name.get(),
                 sig.params.size(), given, verb);
  } else {
    PyErr_Format(PyExc_TypeError, "%U takes from %zu to %zu positional arguments but %zd %s given",
                 name.get(), sig.required, sig.params.size(), given, verb);
  }
  return false;
}

// Places one keyword argument; false with TypeError set when it names no parameter or one
// that is filled already.
bool place_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** slots) {
  const Py_ssize_t i = find_param(sig, key);
  const char* format = nullptr;
  if (i < 0) {
    format = "%U got an unexpected keyword argument '%U'";
  } else if (slots[i] != nullptr) {
    format = "%U got multiple values for argument '%U'";
  } else {
    slots[i] = value;
    return true;
  }
  PyRef name{full_name_str(sig)};
  // The key object itself fills the second %U, so the message shows the name exactly as the caller
  // spelled it.
  if (name) PyErr_Format(PyExc_TypeError, format, name.get(), key);
  return false;
}

// Only the first `required` slots are checked. A later slot left at nullptr means the wrapper
// keeps that parameter's default.
bool check_required(const Signature& sig, PyObject** slots) {
  std::vector<std::string_view> absent;
  for (size_t i = 0; i < sig.required; ++i) {
    if (slots[i] == nullptr) absent.push_back(sig.params[i]);
  }
  if (absent.empty()) return true;
  // 'a' and 'b'; with three or more every name but the last takes a comma: 'a', 'b', and 'c'.
  std::string message(sig.full_name);
  message += " missing " + std::to_string(absent.size()) + " required positional " +
             (absent.size() == 1 ? "argument" : "arguments") + ": ";
  for (size_t i = 0; i < absent.size(); ++i) {
    if (i > 0) {
      if (absent.size() > 2) message += ',';
      message += i + 1 == absent.size() ? " and " : " ";
    }
    message += '\'';
    message += absent[i];
    message += '\'';
  }
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return false;
}

}  // namespace

bool match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** slots) {
  const size_t count = sig.params.size();
  // Clearing first makes nullptr mean absent. slots must have room for params.size() pointers.
  for (size_t i = 0; i < count; ++i) slots[i] = nullptr;
  // Checked before copying, so positional arguments never write past the slots.
  if (static_cast<size_t>(nargs) > count) return too_many_positional(sig, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
  if (kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      // By the vectorcall convention, the keyword values follow the positional ones in args, in
      // kwnames order.
      if (!place_keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], slots)) return false;
    }
  }
  return check_required(sig, slots);
}

bool match_tuple_dict(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** slots) {
  const size_t count = sig.params.size();
  for (size_t i = 0; i < count; ++i) slots[i] = nullptr;
  // args must be a tuple, as tp_new receives it; GET_SIZE does not check.
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (static_cast<size_t>(nargs) > count) return too_many_positional(sig, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = PyTuple_GET_ITEM(args, i);
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!place_keyword(sig, key, value, slots)) return false;
    }
  }
  return check_required(sig, slots);
}

bool refuse(PyObject* obj, const char* target) {
  PyRef qualname{PyType_GetQualName(Py_TYPE(obj))};
  if (!qualname) return false;
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", qualname.get(), target);
  return false;
}

void rewrite_type_error(std::string_view name) {
  // Takes the pending exception out and clears the indicator; an exception of any other type is
  // put back untouched.
  PyObject* raised = PyErr_GetRaisedException();
  if (raised == nullptr) return;
  // An exact type test, so subclasses of TypeError keep their own message.
  if (Py_TYPE(raised) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
    PyErr_SetRaisedException(raised);
    return;
  }
  PyRef old{raised};
  PyRef message{PyObject_Str(old.get())};
  // When any later step fails, the error from that step propagates and the original TypeError is
  // released.
  if (!message) return;
  PyRef text{PyUnicode_FromFormat("argument '%.*s': %U", static_cast<int>(name.size()),
                                  name.data(), message.get())};
  if (!text) return;
  PyRef replacement{PyObject_CallOneArg(PyExc_TypeError, text.get())};
  if (!replacement) return;
  PyException_SetCause(replacement.get(), PyException_GetCause(old.get()));  // steals the cause
  PyErr_SetRaisedException(replacement.release());
}

bool convert_text(PyObject* obj, std::string_view* out) {
  if (!PyUnicode_Check(obj)) return refuse(obj, "PyString");
  Py_ssize_t size;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
  if (utf8 == nullptr) return false;  // the interpreter's encoding error, unchanged
  *out = std::string_view(utf8, static_cast<size_t>(size));
  return true;
}

namespace {

template <typename Unit>
void assign_units_as_utf8(const void* data, size_t length, std::string* out) {
  const auto* units = static_cast<const Unit*>(data);
  // The buffer is sized to exactly what utf8_size_of_units reports, and the writer's return value
  // becomes the final length. The two functions must agree on the byte count.
  out->resize_and_overwrite(utf8_size_of_units(units, length), [&](char* buf, size_t) {
    return write_units_as_utf8(units, length, buf);
  });
}

}  // namespace

// One-byte strings hold only code points up to U+00FF, so only the wider kinds are scanned.
bool str_holds_surrogate(PyObject* str) {
  const void* data = PyUnicode_DATA(str);
  const auto length = static_cast<size_t>(PyUnicode_GET_LENGTH(str));
  switch (PyUnicode_KIND(str)) {
    case PyUnicode_2BYTE_KIND:
      return holds_surrogate(std::span(static_cast<const uint16_t*>(data), length));
    case PyUnicode_4BYTE_KIND:
      return holds_surrogate(std::span(static_cast<const uint32_t*>(data), length));
    default:
      return false;
  }
}

bool convert_text_copy(PyObject* obj, std::string* out) {
  if (!PyUnicode_Check(obj)) return refuse(obj, "PyString");
  // A surrogate cannot be transcoded, so these strings go through the interpreter's encoder only
  // to raise its error.
  if (str_holds_surrogate(obj)) {
    std::string_view view;
    if (!convert_text(obj, &view)) return false;  // the interpreter's own encoding error
    out->assign(view);
    return true;
  }
  // Transcoded here rather than through PyUnicode_AsUTF8AndSize, which keeps the UTF-8 form in
  // the str for as long as the str lives: a dict of a million 46-letter morphemes grew by 100 MB
  // while a codec was built from it.
  const void* data = PyUnicode_DATA(obj);
  const auto length = static_cast<size_t>(PyUnicode_GET_LENGTH(obj));
  switch (PyUnicode_KIND(obj)) {
    case PyUnicode_1BYTE_KIND:
      // ASCII data is already valid UTF-8 and is copied byte for byte. Other Latin-1 units above
      // 0x7F take two bytes each, for example U+00E9 becomes C3 A9.
      if (PyUnicode_IS_ASCII(obj)) {
        out->assign(static_cast<const char*>(data), length);
      } else {
        assign_units_as_utf8<uint8_t>(data, length, out);
      }
      break;
    case PyUnicode_2BYTE_KIND:
      assign_units_as_utf8<uint16_t>(data, length, out);
      break;
    // The remaining kind is the four-byte form.
    default:
      assign_units_as_utf8<uint32_t>(data, length, out);
      break;
  }
  return true;
}

bool convert_bool(PyObject* obj, bool* out) {
  // Only the two singletons pass here; an int such as 1 is refused below unless its type is a
  // numpy bool.
  if (obj == Py_True || obj == Py_False) {
    *out = obj == Py_True;
    return true;
  }
  PyTypeObject* type = Py_TYPE(obj);
  PyRef module{PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__")};
  // A type with no __module__ is simply not a numpy type.
  if (!module) PyErr_Clear();
  PyRef name{PyType_GetName(type)};
  if (!name) return false;
  const bool is_numpy_bool =
      module && PyUnicode_Check(module.get()) &&
      PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
      (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
       PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
  if (!is_numpy_bool) return refuse(obj, "PyBool");
  // A type without nb_bool may leave an error from the lookup; it is cleared before the TypeError
  // is raised.
  auto nb_bool = reinterpret_cast<inquiry>(PyType_GetSlot(type, Py_nb_bool));
  if (nb_bool == nullptr) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "object of type '%U' does not define a '__bool__' conversion",
                 name.get());
    return false;
  }
  const int truth = nb_bool(obj);
  // A negative result means __bool__ raised, and that exception stays set.
  if (truth < 0) return false;
  *out = truth != 0;
  return true;
}

bool convert_char(PyObject* obj, char32_t* out) {
  if (!PyUnicode_Check(obj)) return refuse(obj, "PyString");
  // The text is encoded before its length is checked, so a lone surrogate fails with the
  // interpreter's own encoding error, whatever the length.
  Py_ssize_t size;
  if (PyUnicode_AsUTF8AndSize(obj, &size) == nullptr) return false;
  if (PyUnicode_GetLength(obj) != 1) {
    PyErr_SetString(PyExc_ValueError, "expected a string of length 1");
    return false;
  }
  *out = PyUnicode_READ_CHAR(obj, 0);
  return true;
}

bool convert_u32(PyObject* obj, uint32_t* out) {
  const long value = PyLong_AsLong(obj);
  if (value == -1 && PyErr_Occurred()) return false;  // the interpreter's own error
  // -1 comes back without an error set and is refused here, as is 4294967296.
  if (value < 0 || value > 4294967295L) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

bool convert_usize(PyObject* obj, uint64_t* out) {
  // Accepts anything with __index__, numpy integers included. A negative value then makes
  // PyLong_AsUnsignedLongLong raise OverflowError.
  PyRef index{PyNumber_Index(obj)};
  if (!index) return false;
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // 2**64-1 is a valid result, so only a pending error marks failure.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  *out = value;
  return true;
}

// The comparison is exact and case-sensitive: "Light" and "" both give medium.
NormalizationLevel parse_level(std::string_view level) noexcept {
  if (level == "light") return NormalizationLevel::kLight;
  if (level == "aggressive") return NormalizationLevel::kAggressive;
  return NormalizationLevel::kMedium;
}

bool convert_level(PyObject* obj, NormalizationLevel* out) {
  std::string_view text;
  if (!convert_text(obj, &text)) return false;
  *out = parse_level(text);
  return true;
}

}  // namespace quarnelith::py
