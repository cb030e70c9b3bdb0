/*
 * Bridges Python calls to the core storage functions for morpheme maps. Each entry point first
 * matches its arguments and converts its paths, plus a level where one is taken, in parameter
 * order. It then runs the core steps one after another and stops at the first failure. Core Result
 * errors are raised through raise_core_error with a class chosen per step: kOSError for reading,
 * loading and writing, and kValueError for sealing and decrypting. The plain JSON read instead
 * raises through raise_text. encrypt_plain_map, load_codec and write_codec hold the shared shapes,
 * and the exported functions only pick the core steps.
 */
#include "storage.hpp"

#include <optional>


#include "args.hpp"
#include "common/files.hpp"
#include "errors.hpp"
#include "json/json_maps.hpp"
#include "sarf_codec.hpp"
#include "storage/codec_files.hpp"
#include "storage/container.hpp"
#include "storage/envelope.hpp"

namespace quarnelith::py {
namespace {

// Parameter names as they appear in keyword calls and messages; slot order follows them.
constexpr std::string_view kJsonEnc[] = {"input_json", "output_enc"};
constexpr std::string_view kJsonBin[] = {"input_json", "output_bin"};
constexpr std::string_view kEncBin[] = {"input_enc", "output_bin"};
constexpr std::string_view kPath[] = {"path"};
constexpr std::string_view kPathNormalization[] = {"path", "normalization"};

// The last number equals how many leading parameters the function converts with convert_arg: 2 for
// the two-path functions, and 1 where normalization is optional.
constexpr Signature kEncryptMorfMap{"encrypt_morf_map()", kJsonEnc, 2};
constexpr Signature kEncryptMorfMapBinary{"encrypt_morf_map_binary()", kJsonBin, 2};
constexpr Signature kConvertEncToBin{"convert_enc_to_bin()", kEncBin, 2};
constexpr Signature kIsBinaryMorfMap{"is_binary_morf_map()", kPath, 1};
constexpr Signature kFromBinary{"SarfCodec.from_binary()", kPathNormalization, 1};
constexpr Signature kFromEncrypted{"SarfCodec.from_encrypted()", kPathNormalization, 1};
constexpr Signature kEncryptToFile{"SarfCodec.encrypt_to_file()", kPath, 1};
constexpr Signature kEncryptToBinaryFile{"SarfCodec.encrypt_to_binary_file()", kPath, 1};

// Both paths of a two-path function, converted in order before any file is touched.
bool match_two_paths(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kw,
                     std::string_view* first, std::string_view* second) {
  // The && chain stops at the first failure, so the second path is not converted once the first is
  // bad, and only one exception is set.
  PyObject* slots[2];
  return match_arguments(sig, args, nargs, kw, slots) &&
         convert_arg(sig.params[0], slots[0], first, convert_text) &&
         convert_arg(sig.params[1], slots[1], second, convert_text);
}

// Reads and parses a plain JSON map: OSError with the OS text alone, or ValueError
// "Invalid JSON: ...". nullopt with the exception set on failure.
std::optional<MorfMap> read_plain_map(std::string_view path) {
  // The whole file is read before parsing; on a read failure, only the OS detail becomes the
  // message.
  auto text = read_text_file(path);
  if (!text) {
    raise_text(ErrorClass::kOSError, text.error().detail());
    return std::nullopt;
  }
  auto map = parse_morf_map_json(*text);
  if (!map) {
    raise_text(ErrorClass::kValueError, "Invalid JSON: " + map.error().text());
    return std::nullopt;
  }
  return std::move(*map);
}

// encrypt_morf_map and encrypt_morf_map_binary: read, seal (ValueError), write (OSError).
template <typename Encrypt, typename Write>
PyObject* encrypt_plain_map(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kw, Encrypt encrypt, Write write) {
  // Nothing is written unless reading and sealing both succeed; encrypt and write are the core
  // pair passed in, such as encrypt_legacy_morf_map with write_legacy_morf_map.
  return guard([&]() -> PyObject* {
    std::string_view input, output;
    if (!match_two_paths(sig, args, nargs, kw, &input, &output)) return nullptr;
    auto map = read_plain_map(input);
    if (!map) return nullptr;
    auto record = encrypt(*map);
    if (!record) return raise_core_error(record.error(), ErrorClass::kValueError);
    if (auto written = write(*record, output); !written) {
      return raise_core_error(written.error(), ErrorClass::kOSError);
    }
    // Returns the number of entries read as a Python int: 3 for a map of size 3.
    return PyLong_FromUnsignedLongLong(map->size());
  });
}

// The core loader is a template argument, so from_binary and from_encrypted share this body and
// differ only in Load.
template <Result<SarfCodec> (*Load)(std::string_view, NormalizationLevel)>
PyObject* load_codec(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return guard([&]() -> PyObject* {
    PyObject* slots[2];
    if (!match_arguments(sig, args, nargs, kw, slots)) return nullptr;
    std::string_view path;
    NormalizationLevel level = NormalizationLevel::kMedium;
    // path is converted before normalization, and both are converted before any file is opened;
    // kMedium is the level used unless normalization converts to another one.
    if (!convert_arg("path", slots[0], &path, convert_text)) return nullptr;
    if (!convert_optional("normalization", slots[1], &level, convert_level)) return nullptr;
    auto codec = Load(path, level);
    // Any loader failure is raised with kOSError passed to raise_core_error.
    if (!codec) return raise_core_error(codec.error(), ErrorClass::kOSError);
    // The class is looked up only after the load succeeds; it can be nullptr with an exception
    // already set if it cannot be created.
    PyTypeObject* type = sarf_codec_type();
    if (type == nullptr) return nullptr;
    return new_sarf_codec(type, std::move(*codec));
  });
}

// Same shape as load_codec, with the core writer as the template argument. self is borrowed before
// the path is converted, so a wrong self is reported first, and a successful call returns None.
template <Result<void> (*Write)(const SarfCodec&, std::string_view)>
PyObject* write_codec(const Signature& sig, PyObject* self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kw) {
  return guard([&]() -> PyObject* {
    PyObject* slots[1];
    if (!match_arguments(sig, args, nargs, kw, slots)) return nullptr;
    SharedBorrow borrow(self);
    if (!borrow) return nullptr;
    std::string_view path;
    if (!convert_arg("path", slots[0], &path, convert_text)) return nullptr;
    if (auto written = Write(borrow.codec(), path); !written) {
      return raise_core_error(written.error(), ErrorClass::kOSError);
    }
    Py_RETURN_NONE;
  });
}

}  // namespace

PyObject* fn_encrypt_morf_map(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return encrypt_plain_map(kEncryptMorfMap, args, nargs, kw, encrypt_legacy_morf_map,
                           write_legacy_morf_map);
}

PyObject* fn_encrypt_morf_map_binary(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kw) {
  return encrypt_plain_map(kEncryptMorfMapBinary, args, nargs, kw, encrypt_binary_morf_map,
                           write_binary_morf_map);
}

// Runs four steps: read the legacy record (kOSError), decrypt it into a map (kValueError), seal
// that map in the binary form (kValueError), then write it (kOSError). The output path is used
// only by the last step, and the result is the map's entry count, as in the encrypt functions.
PyObject* fn_convert_enc_to_bin(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kw) {
  return guard([&]() -> PyObject* {
    std::string_view input, output;
    if (!match_two_paths(kConvertEncToBin, args, nargs, kw, &input, &output)) return nullptr;
    auto record = read_legacy_morf_map(input);
    if (!record) return raise_core_error(record.error(), ErrorClass::kOSError);
    auto map = decrypt_legacy_morf_map(*record);
    if (!map) return raise_core_error(map.error(), ErrorClass::kValueError);
    auto binary = encrypt_binary_morf_map(*map);
    if (!binary) return raise_core_error(binary.error(), ErrorClass::kValueError);
    if (auto written = write_binary_morf_map(*binary, output); !written) {
      return raise_core_error(written.error(), ErrorClass::kOSError);
    }
    return PyLong_FromUnsignedLongLong(map->size());
  });
}

PyObject* fn_is_binary_morf_map(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kw) {
  // call_with_one matches the single path argument and hands it, converted, to the lambda, whose
  // answer comes back as True or False.
  return guard([&] {
    return call_with_one<std::string_view>(kIsBinaryMorfMap, args, nargs, kw, convert_text,
                                           [](std::string_view path) {
                                             return PyBool_FromLong(is_binary_morf_map(path));
                                           });
  });
}

// Static method: the first parameter is unused.
PyObject* codec_from_binary(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return load_codec<load_codec_from_binary>(kFromBinary, args, nargs, kw);
}

PyObject* codec_from_encrypted(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return load_codec<load_codec_from_encrypted>(kFromEncrypted, args, nargs, kw);
}

// Instance method: self is the SarfCodec whose codec is written to path.
PyObject* codec_encrypt_to_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kw) {
  return write_codec<encrypt_codec_to_file>(kEncryptToFile, self, args, nargs, kw);
}

PyObject* codec_encrypt_to_binary_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kw) {
  return write_codec<encrypt_codec_to_binary_file>(kEncryptToBinaryFile, self, args, nargs, kw);
}

}  // namespace quarnelith::py
