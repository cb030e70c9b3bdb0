// The NormalizationConfig class: a record of six boolean normalization settings, set by the
// constructor and the property setters. Nothing else in the module reads it.
#pragma once

#include <Python.h>

namespace quarnelith::py {

// The settings in property order: normalize_alef, normalize_taa_marbouta,
// normalize_alef_maqsura, strip_diacritics, remove_tatweel, normalize_digits.
inline constexpr int kNormalizationSettings = 6;

struct NormalizationConfigObject {
  PyObject_HEAD
  bool settings[kNormalizationSettings];
  Py_ssize_t borrows;  // readers at the moment, or kExclusiveBorrow while a setter stores
};

// The class object, created on first use; borrowed, never freed. nullptr with an exception set
// if it cannot be created.
PyTypeObject* normalization_config_type();

}  // namespace quarnelith::py
