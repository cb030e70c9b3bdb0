#include "config.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "args.hpp"
#include "classes.hpp"
#include "errors.hpp"

namespace quarnelith::py {
namespace {

constexpr std::string_view kSettingNames[kNormalizationSettings] = {
    "normalize_alef",   "normalize_taa_marbouta", "normalize_alef_maqsura",
    "strip_diacritics", "remove_tatweel",         "normalize_digits"};
constexpr bool kDefaults[kNormalizationSettings] = {false, false, false, false, true, false};

constexpr Signature kNew{"NormalizationConfig.__new__()", kSettingNames, 0};

// The borrow counter's mark for the one writer.
constexpr Py_ssize_t kExclusiveBorrow = -1;

NormalizationConfigObject* as_config(PyObject* self) {
  return reinterpret_cast<NormalizationConfigObject*>(self);
}

// The property's setting index, carried in the getset closure.
int setting_of(void* closure) { return static_cast<int>(reinterpret_cast<intptr_t>(closure)); }

PyObject* config_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject* slots[kNormalizationSettings];
    if (!match_tuple_dict(kNew, args, kwargs, slots)) return nullptr;
    bool settings[kNormalizationSettings];
    for (int i = 0; i < kNormalizationSettings; ++i) {
      settings[i] = kDefaults[i];
      if (!convert_optional(kSettingNames[i], slots[i], &settings[i], convert_bool)) {
        return nullptr;
      }
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    std::copy(std::begin(settings), std::end(settings), as_config(self)->settings);
    as_config(self)->borrows = 0;
    return self;
  });
}

void config_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* config_get(PyObject* self, void* closure) {
  return guard([&]() -> PyObject* {
    const NormalizationConfigObject* obj = as_config(self);
    // Setters hold the exclusive borrow only around one store and run no Python meanwhile.
    if (obj->borrows == kExclusiveBorrow) return raise_panic("Already mutably borrowed");
    return PyBool_FromLong(obj->settings[setting_of(closure)]);
  });
}

int config_set(PyObject* self, PyObject* value, void* closure) {
  return guard([&]() -> int {
    if (value == nullptr) {
      raise_text(ErrorClass::kAttributeError, "can't delete attribute");
      return -1;
    }
    const int setting = setting_of(closure);
    bool flag;
    if (!convert_arg(kSettingNames[setting], value, &flag, convert_bool)) return -1;
    NormalizationConfigObject* obj = as_config(self);
    if (obj->borrows != 0) {
      raise_panic("Already borrowed");
      return -1;
    }
    obj->borrows = kExclusiveBorrow;
    obj->settings[setting] = flag;
    obj->borrows = 0;
    return 0;
  });
}

void* closure_of(int setting) { return reinterpret_cast<void*>(static_cast<intptr_t>(setting)); }

// Property order is the settings' order; the names are kSettingNames' (literals, so .data() is
// NUL-terminated).
PyGetSetDef kGetSet[] = {
    {kSettingNames[0].data(), config_get, config_set, "", closure_of(0)},
    {kSettingNames[1].data(), config_get, config_set, "", closure_of(1)},
    {kSettingNames[2].data(), config_get, config_set, "", closure_of(2)},
    {kSettingNames[3].data(), config_get, config_set, "", closure_of(3)},
    {kSettingNames[4].data(), config_get, config_set, "", closure_of(4)},
    {kSettingNames[5].data(), config_get, config_set, "", closure_of(5)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "NormalizationConfig(normalize_alef=False, normalize_taa_marbouta=False, "
                    "normalize_alef_maqsura=False, strip_diacritics=False, remove_tatweel=True, "
                    "normalize_digits=False)\n--\n\n"
                    "Python-facing normalization config")},
    {Py_tp_new, reinterpret_cast<void*>(config_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(config_dealloc)},
    {Py_tp_getset, kGetSet},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE: the class is a closed record, not meant to be subclassed.
PyType_Spec kSpec = {"NormalizationConfig", sizeof(NormalizationConfigObject), 0,
                     Py_TPFLAGS_DEFAULT, kSlots};

}  // namespace

PyTypeObject* normalization_config_type() {
  // Created under the interpreter lock at module initialisation; never freed.
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    // The class defines no repr of its own, and the default one shows the bare class name only
    // for a class of "builtins", the one module it leaves out.
    type = create_class(&kSpec, "builtins");
  }
  return type;
}

}  // namespace quarnelith::py
