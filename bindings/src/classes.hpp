// Creating the module's classes: heap types from a spec, with a bare tp_name.
#pragma once

#include <Python.h>

namespace quarnelith::py {

// A new class from spec whose tp_name is the bare class name, with __module__ set to
// "quarnelith._quarnelith". nullptr with an exception set on failure. Requires the interpreter
// lock; called once per class.
PyTypeObject* create_class(PyType_Spec* spec);

}  // namespace quarnelith::py
