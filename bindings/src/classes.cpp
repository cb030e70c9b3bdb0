#include "classes.hpp"

#include "pyref.hpp"

namespace quarnelith::py {

PyTypeObject* create_class(PyType_Spec* spec, const char* module) {
  // A spec name without a dot makes the interpreter warn that the class has no __module__ (a
  // DeprecationWarning, fatal under -W error) before we can set one; the warning is silenced for
  // the creation only, with warnings.catch_warnings, and the attribute set right after.
  PyRef warnings{PyImport_ImportModule("warnings")};
  if (!warnings) return nullptr;
  PyRef guard{PyObject_CallMethod(warnings.get(), "catch_warnings", nullptr)};
  if (!guard) return nullptr;
  PyRef entered{PyObject_CallMethod(guard.get(), "__enter__", nullptr)};
  if (!entered) return nullptr;
  PyRef filtered{PyObject_CallMethod(warnings.get(), "simplefilter", "sO", "ignore",
                                     PyExc_DeprecationWarning)};
  PyRef type;
  if (filtered) type = PyRef{PyType_FromSpec(spec)};
  // Leave the context also on failure, keeping the first error.
  PyObject* raised = PyErr_GetRaisedException();
  PyRef exited{PyObject_CallMethod(guard.get(), "__exit__", "OOO", Py_None, Py_None, Py_None)};
  if (raised != nullptr) {
    PyErr_SetRaisedException(raised);
    return nullptr;
  }
  if (!exited || !type) return nullptr;
  PyRef name{PyUnicode_FromString(module)};
  if (!name || PyObject_SetAttrString(type.get(), "__module__", name.get()) < 0) return nullptr;
  return reinterpret_cast<PyTypeObject*>(type.release());
}

}  // namespace quarnelith::py
