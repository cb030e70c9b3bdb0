/*
 * Decides which Python exception a failure becomes. PanicException is made once on first request
 * and reused. ErrorClass maps onto the interpreter's built-in exception types. raise_core_error
 * and raise_text both end in one path that sets the message as the exception's single argument.
 * Every raiser returns nullptr, so a caller can return its result directly.
 */
#include "errors.hpp"

#include <string>

namespace quarnelith::py {

PyObject* panic_exception_type() {
  // Created under the interpreter lock, so a plain static is safe; never freed.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "quarnelith.PanicException",
        "Raised when the native code of quarnelith fails irrecoverably.\n\n"
        "Like SystemExit it derives from BaseException, not Exception, so that a plain\n"
        "`except Exception` does not swallow it and it normally ends the program.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

PyObject* raise_panic(const char* message) {
  PyObject* type = panic_exception_type();
  if (type != nullptr) PyErr_SetString(type, message);
  return nullptr;
}

static PyObject* exception_type(ErrorClass cls) {
  switch (cls) {
    case ErrorClass::kOSError: return PyExc_OSError;
    case ErrorClass::kValueError: return PyExc_ValueError;
    case ErrorClass::kRuntimeError: return PyExc_RuntimeError;
    case ErrorClass::kAttributeError: return PyExc_AttributeError;
  }
  // Reached only for a value outside the four enumerators, for example one cast from an integer.
  return PyExc_RuntimeError;
}

PyObject* raise_text(ErrorClass cls, const std::string& text) {
  // With "replace", invalid UTF-8 becomes U+FFFD, so only an allocation failure stops the message.
  PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                           "replace");
  if (message == nullptr) return nullptr;
  PyErr_SetObject(exception_type(cls), message);
  Py_DECREF(message);
  return nullptr;
}

PyObject* raise_core_error(const CoreError& error, ErrorClass cls) {
  return raise_text(cls, error.text());
}

}  // namespace quarnelith::py
