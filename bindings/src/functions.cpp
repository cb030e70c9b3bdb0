/*
 * Exposes the module-level text functions. Each one matches fast-call arguments against a fixed
 * Signature, converts them, calls the text core and turns the result into a str or bool, all
 * inside guard. encode and decode share one template, chosen by the core operation it calls.
 * is_arabic and is_pua share another, chosen by a character predicate. normalize converts text
 * before level, so a bad text is the error reported first.
 */
#include "functions.hpp"

#include "args.hpp"
#include "errors.hpp"
#include "str_storage.hpp"
#include "text/codec.hpp"
#include "text/decoder.hpp"
#include "text/encoder.hpp"

namespace quarnelith::py {
namespace {

constexpr std::string_view kTextLevel[] = {"text", "level"};
constexpr std::string_view kCh[] = {"ch"};
constexpr std::string_view kTextMorfMap[] = {"text", "morf_map"};
constexpr std::string_view kText[] = {"text"};

// The last field is how many leading parameters must be given: both for encode and decode, only
// text for normalize.
constexpr Signature kNormalize{"normalize()", kTextLevel, 1};
constexpr Signature kIsArabic{"is_arabic()", kCh, 1};
constexpr Signature kIsPua{"is_pua()", kCh, 1};
constexpr Signature kEncode{"encode()", kTextMorfMap, 2};
constexpr Signature kDecode{"decode()", kTextMorfMap, 2};
constexpr Signature kDecodeBytes{"decode_bytes()", kText, 1};

// encode and decode: the text, then the dict (its own check prefixed, its entries not), then
// the one-shot core operation.
template <std::string (*Op)(std::string_view, const MorfMap&)>
PyObject* with_morf_map(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kw) {
  return guard([&]() -> PyObject* {
    PyObject* slots[2];
    if (!match_arguments(sig, args, nargs, kw, slots)) return nullptr;
    std::string_view text;
    if (!convert_arg("text", slots[0], &text, convert_text)) return nullptr;
    if (!check_dict(slots[1])) {
      rewrite_type_error("morf_map");
      return nullptr;
    }
    // Built fresh on every call and dropped once Op returns, so no map is kept between calls.
    MorfMap map;
    if (!convert_morf_map_entries(slots[1], &map)) return nullptr;
    return new_str(Op(text, map));
  });
}

// Test is a noexcept predicate on one code point. call_with_one matches and converts the single ch
// argument, and the lambda turns the bool into True or False.
template <bool (*Test)(char32_t) noexcept>
PyObject* char_test(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  // The lambda has no declared return type, so guard deduces a pointer from call_with_one and
  // returns nullptr on failure.
  return guard([&] {
    return call_with_one<char32_t>(sig, args, nargs, kw, convert_char,
                                   [](char32_t ch) { return PyBool_FromLong(Test(ch)); });
  });
}

}  // namespace

PyObject* fn_encode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return with_morf_map<encode_with_morf_map>(kEncode, args, nargs, kw);
}

PyObject* fn_decode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return with_morf_map<decode_with_morf_map>(kDecode, args, nargs, kw);
}

PyObject* fn_decode_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return guard([&] {
    return call_with_one<std::string_view>(kDecodeBytes, args, nargs, kw, convert_text,
                                           [](std::string_view text) {
                                             return new_str(decode_bytes(text));
                                           });
  });
}

PyObject* fn_normalize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return guard([&]() -> PyObject* {
    PyObject* slots[2];
    if (!match_arguments(kNormalize, args, nargs, kw, slots)) return nullptr;
    PyObject* text;
    // Kept when level is not given, matching the "medium" default in the docstring.
    NormalizationLevel level = NormalizationLevel::kMedium;
    // Kept as the str object rather than as UTF-8, because normalize_str takes the object itself.
    if (!convert_arg("text", slots[0], &text, convert_str)) return nullptr;
    if (!convert_optional("level", slots[1], &level, convert_level)) {
      prefer_text_error(text);
      return nullptr;
    }
    return normalize_str(text, level);
  });
}

PyObject* fn_is_arabic(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return char_test<is_arabic>(kIsArabic, args, nargs, kw);
}

PyObject* fn_is_pua(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return char_test<is_pua>(kIsPua, args, nargs, kw);
}

}  // namespace quarnelith::py
