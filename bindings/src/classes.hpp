// Creating the module's classes: heap types from a spec, with a bare tp_name.
#pragma once

#include <Python.h>

#include <memory>
#include <utility>

#include "args.hpp"

namespace quarnelith::py {

// A new class from spec whose tp_name is the bare class name, with __module__ set to module (a
// class without one fails inspect.getmodule and documentation tools; "builtins" keeps the
// default repr of an instance to the bare class name). nullptr with an exception set on
// failure. Requires the interpreter lock; called once per class.
PyTypeObject* create_class(PyType_Spec* spec, const char* module = "quarnelith._quarnelith");

// A shared borrow of an instance's core value for the length of one call. Construction checks
// that self is an instance of type (else the conversion TypeError naming class_name is set and
// the borrow is empty). Object has a `borrows` counter, changed only with the interpreter lock
// held; every access to a core value is a read, so a shared borrow is always granted.
template <typename Object>
class SharedBorrowOf {
 public:
  SharedBorrowOf(PyObject* self, PyTypeObject* type, const char* class_name) : self_(nullptr) {
    if (type == nullptr || !PyObject_TypeCheck(self, type)) {
      if (type != nullptr) refuse(self, class_name);
      return;
    }
    self_ = reinterpret_cast<Object*>(self);
    ++self_->borrows;
  }
  SharedBorrowOf(const SharedBorrowOf&) = delete;
  SharedBorrowOf& operator=(const SharedBorrowOf&) = delete;
  ~SharedBorrowOf() {
    if (self_ != nullptr) --self_->borrows;
  }
  explicit operator bool() const { return self_ != nullptr; }
  Object& object() const { return *self_; }

 private:
  Object* self_;
};

// Instances that embed one core value: Member is the pointer to that data member of the
// instance struct, which also has a `borrows` counter.
template <typename>
struct EmbeddedMember;
template <typename Object, typename Value>
struct EmbeddedMember<Value Object::*> {
  using ObjectType = Object;
  using ValueType = Value;
};

// A new instance of type owning value, with no borrow taken. nullptr with an exception set when
// the interpreter cannot allocate it (the value is then freed).
template <auto Member>
PyObject* new_instance(PyTypeObject* type,
                       typename EmbeddedMember<decltype(Member)>::ValueType value) {
  using Object = typename EmbeddedMember<decltype(Member)>::ObjectType;
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  auto* obj = reinterpret_cast<Object*>(self);
  std::construct_at(&(obj->*Member), std::move(value));
  obj->borrows = 0;
  return self;
}

// The tp_dealloc of such a class: destroys the value, frees the object and drops the reference
// an instance holds to its heap type.
template <auto Member>
void dealloc_instance(PyObject* self) {
  using Object = typename EmbeddedMember<decltype(Member)>::ObjectType;
  PyTypeObject* type = Py_TYPE(self);
  std::destroy_at(&(reinterpret_cast<Object*>(self)->*Member));
  type->tp_free(self);
  Py_DECREF(type);
}

}  // namespace quarnelith::py
