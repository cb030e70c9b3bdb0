#include "functions.hpp"

#include "args.hpp"
#include "encoder.hpp"
#include "errors.hpp"

namespace quarnelith::py {
namespace {

constexpr std::string_view kTextLevel[] = {"text", "level"};
constexpr std::string_view kCh[] = {"ch"};

constexpr Signature kNormalize{"normalize()", kTextLevel, 1};
constexpr Signature kIsArabic{"is_arabic()", kCh, 1};
constexpr Signature kIsPua{"is_pua()", kCh, 1};

template <bool (*Test)(char32_t) noexcept>
PyObject* char_test(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return guard([&]() -> PyObject* {
    PyObject* slots[1];
    if (!match_arguments(sig, args, nargs, kw, slots)) return nullptr;
    char32_t ch;
    if (!convert_arg("ch", slots[0], &ch, convert_char)) return nullptr;
    return PyBool_FromLong(Test(ch));
  });
}

}  // namespace

PyObject* fn_normalize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return guard([&]() -> PyObject* {
    PyObject* slots[2];
    if (!match_arguments(kNormalize, args, nargs, kw, slots)) return nullptr;
    std::string_view text;
    NormalizationLevel level = NormalizationLevel::kMedium;
    if (!convert_arg("text", slots[0], &text, convert_text)) return nullptr;
    if (slots[1] && !convert_arg("level", slots[1], &level, convert_level)) return nullptr;
    return new_str(normalize_by_level(text, level));
  });
}

PyObject* fn_is_arabic(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return char_test<is_arabic>(kIsArabic, args, nargs, kw);
}

PyObject* fn_is_pua(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return char_test<is_pua>(kIsPua, args, nargs, kw);
}

}  // namespace quarnelith::py
