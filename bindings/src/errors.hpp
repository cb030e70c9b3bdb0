// The one place that decides exception types: CoreError -> Python exception, and the guard that
// turns a C++ exception escaping an entry point into MemoryError or PanicException.
// Every function here requires the interpreter lock.
#pragma once

#include <Python.h>

#include <cxxabi.h>
#include <exception>
#include <new>
#include <stdexcept>

#include "common/error.hpp"

namespace quarnelith::py {

// The PanicException class (derived from BaseException), created on first use; borrowed, never
// freed. Returns nullptr with an exception set if it cannot be created.
PyObject* panic_exception_type();

// Sets PanicException with the given text. Always returns nullptr.
PyObject* raise_panic(const char* message);

// Which Python exception a CoreError becomes; each callable names one.
enum class ErrorClass {
  kOSError,
  kValueError,
  kRuntimeError,  // no worker pool could be built for a batch
  kAttributeError,  // deleting a property that cannot be deleted
};

// Raises a new exception of `cls` whose single argument is the error's display text.
// Always returns nullptr.
PyObject* raise_core_error(const CoreError& error, ErrorClass cls);

// Raises an exception of `cls` with a text of our own (e.g. an OS error text without prefix).
PyObject* raise_text(ErrorClass cls, const std::string& text);

// Runs body() and returns its result; a C++ exception that escapes becomes an exception and
// nullptr (or -1): allocation failure (std::bad_alloc, and std::length_error from an impossible
// size) is the interpreter's MemoryError, anything else an internal failure, PanicException.
// Wrap every entry point in it.
// A forced unwind (abi::__forced_unwind: pthread_exit or thread cancellation ending this thread)
// is no failure and must not be swallowed, so it passes on, and the guard is not noexcept: a
// noexcept frame would turn it into std::terminate.
template <typename Body>
auto guard(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_panic(e.what());
  } catch (...) {
    raise_panic("internal failure of unknown kind");
  }
  if constexpr (std::is_pointer_v<decltype(body())>) {
    return nullptr;
  } else {
    return -1;
  }
}

}  // namespace quarnelith::py
