/*
 * Implements the Python SarfCodec class as a heap type built from kSpec. The constructor turns a
 * dict and a level into one core SarfCodec held inside the instance, and every other member
 * borrows that codec through SharedBorrow for a single call. The four text members share
 * text_method, which matches arguments, borrows self, converts the text and then runs a per-method
 * operation. encode and decode build their result str through with_buffers and per-thread
 * TextBuffers. The loading, writing and batch members are only wired into the method table here,
 * and sarf_codec_type caches the class object so it is created once.
 */
#include "sarf_codec.hpp"

#include <memory>
#include <string>

#include "args.hpp"
#include "batch.hpp"
#include "classes.hpp"
#include "errors.hpp"
#include "pyref.hpp"
#include "storage.hpp"
#include "str_storage.hpp"

namespace quarnelith::py {
namespace {

// Parameter names in the order that positional arguments fill the slots arrays; the constructor's
// second name is the optional normalization level.
constexpr std::string_view kMorfMapNormalization[] = {"morf_map", "normalization"};
constexpr std::string_view kText[] = {"text"};

// Each Signature carries the name used in messages, the parameter names and a count that matches
// how many leading parameters the method converts as required: 1 for the constructor, whose
// normalization goes through convert_optional.
constexpr Signature kNew{"SarfCodec.__new__()", kMorfMapNormalization, 1};
constexpr Signature kEncode{"SarfCodec.encode()", kText, 1};
constexpr Signature kDecode{"SarfCodec.decode()", kText, 1};
constexpr Signature kNormalize{"SarfCodec.normalize()", kText, 1};
constexpr Signature kRoundtrip{"SarfCodec.roundtrip()", kText, 1};

// Builds the core codec from morf_map and the level, then wraps it in an instance of the type
// being constructed; the two slots follow kMorfMapNormalization.
PyObject* codec_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject* slots[2];
    if (!match_tuple_dict(kNew, args, kwargs, slots)) return nullptr;
    // Only the dict type is checked here, ahead of the level, so a morf_map that is not a dict is
    // reported even when normalization is also wrong; rewrite_type_error is given the name
    // morf_map for the message.
    if (!check_dict(slots[0])) {
      rewrite_type_error("morf_map");
      return nullptr;
    }
    // The level is converted before the dict is walked, so a bad level is reported first.
    NormalizationLevel level = NormalizationLevel::kMedium;
    if (!convert_optional("normalization", slots[1], &level, convert_level)) return nullptr;
    MorfMap map;
    // The map is filled only after both arguments have passed their checks, and it is moved into
    // SarfCodec::build, so nothing here keeps it.
    if (!convert_morf_map_entries(slots[0], &map)) return nullptr;
    return new_sarf_codec(type, SarfCodec::build(std::move(map), level));
  });
}

// Shows the morpheme count: a morf_map() of size 3 gives SarfCodec(morphemes=3).
PyObject* codec_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    // An empty borrow means self was not a SarfCodec and the TypeError is already set, so
    // returning nullptr passes it on.
    SharedBorrow borrow(self);
    if (!borrow) return nullptr;
    return PyUnicode_FromFormat("SarfCodec(morphemes=%zu)", borrow.codec().morf_map().size());
  });
}

// The shape of encode, decode, normalize and roundtrip: one text in (as UTF-8, or as the str
// itself with convert_str), one result out.
template <typename Text = std::string_view, typename Converter = decltype(&convert_text),
          typename Op>
PyObject* text_method(const Signature& sig, PyObject* self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kw, Op op, Converter convert = convert_text) {
  // Failures are reported in this order: a bad argument count or keyword first, then a wrong self
  // type, then a wrong text type; op runs only when all three checks pass.
  return guard([&]() -> PyObject* {
    PyObject* slots[1];
    if (!match_arguments(sig, args, nargs, kw, slots)) return nullptr;
    SharedBorrow borrow(self);
    if (!borrow) return nullptr;
    // With Text = PyObject* and convert_str, text is the argument str itself, borrowed from args
    // without a new reference, so op must not release it.
    Text text;
    if (!convert_arg("text", slots[0], &text, convert)) return nullptr;
    return op(borrow.codec(), text);
  });
}

// run(buffers) writing the core's result into buffers.out, and that result as a new str, decoded
// straight into its storage rather than by the interpreter's UTF-8 decoder. Returns nullptr when
// run returns false (an exception set). Together with the str read without its cached UTF-8
// copy: msa.txt line by line, encode 55 -> 62 MB/s, decode 43 -> 50 MB/s.
template <typename Run>
PyObject* with_buffers(Run run) {
  // Nothing run while they are in use can call back into Python, so no other call gets them.
  thread_local TextBuffers buffers;
  // The str is built from buffers.out only when run succeeded; on false, the exception that run
  // set is passed on and no str is made.
  PyObject* result = run(buffers) ? str_from_utf8(buffers.out) : nullptr;
  // Runs after the str is built, on success and failure alike, because str_from_utf8 reads
  // buffers.out and the buffers must stay whole until then.
  buffers.release_large();
  return result;
}

PyObject* codec_encode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  // Text = PyObject* with convert_str means any non-str is refused, and a str reaches the lambda
  // as it is, so it can be read by its storage kind without first making a UTF-8 copy.
  return text_method<PyObject*>(
      kEncode, self, args, nargs, kw,
      [](const SarfCodec& c, PyObject* text) {
        return with_buffers([&](TextBuffers& b) {
          const Encoder& encoder = c.encoder();
          std::string_view utf8;
          // When the encoder encodes by level, normalizing is folded into reading the str into
          // b.scratch, and the normalized text is encoded; otherwise the str is read as UTF-8 into
          // b.utf8 and encode_text_into is handed b.scratch as well.
          if (encodes_by_level(encoder)) {
            // Normalized in the pass that reads the str, by the same table as the core's.
            if (!normalize_str_to_utf8(text, encoder.level, b.scratch, &utf8)) return false;
            encode_normalized_into(encoder, utf8, b.out);
          } else {
            // An ASCII str is viewed in its own storage with no copy; any other str is written as
            // UTF-8 into b.utf8, or fails with UnicodeEncodeError if it holds a lone surrogate.
            if (!str_as_utf8(text, b.utf8, &utf8)) return false;
            encode_text_into(encoder, utf8, b.scratch, b.out);
          }
          return true;
        });
      },
      convert_str);
}

PyObject* codec_decode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return text_method<PyObject*>(
      kDecode, self, args, nargs, kw,
      [](const SarfCodec& c, PyObject* text) {
        return with_buffers([&](TextBuffers& b) {
          std::string_view utf8;
          // Same read as in encode: ASCII is viewed in place, and a lone surrogate raises
          // UnicodeEncodeError and makes with_buffers return nullptr.
          if (!str_as_utf8(text, b.utf8, &utf8)) return false;
          // A str's UTF-8 form is valid.
          decode_text_into(c.decoder(), utf8, b.scratch, b.out, TextUtf8::kValid);
          return true;
        });
      },
      convert_str);
}

PyObject* codec_normalize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return text_method<PyObject*>(
      kNormalize, self, args, nargs, kw,
      [](const SarfCodec& c, PyObject* text) -> PyObject* {
        // A codec of this class never holds a flag-driven normalizer; one that did would
        // normalize with it, on the UTF-8 road.
        if (!c.encoder().normalizer) return normalize_str(text, c.encoder().level);
        std::string_view utf8;
        // On this path the str is turned into UTF-8 by convert_text, the converter text_method
        // uses by default, and any failure it raises is returned as nullptr.
        if (!convert_text(text, &utf8)) return nullptr;
        return new_str(c.normalize(utf8));
      },
      convert_str);
}

PyObject* codec_roundtrip(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  // Uses text_method's defaults, so the text arrives as UTF-8 through convert_text and the results
  // are built with new_str rather than through with_buffers.
  return text_method(kRoundtrip, self, args, nargs, kw,
                     [](const SarfCodec& c, std::string_view t) {
                       const RoundtripResult r = c.roundtrip(t);
                       // Both strs are made before the tuple. new_roundtrip_tuple owns them from
                       // here, so if either new_str fails, the other is released and nullptr is
                       // returned with that exception set.
                       return new_roundtrip_tuple(new_str(r.normalized), new_str(r.decoded),
                                                  r.is_consistent);
                     });
}

PyObject* codec_stats(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    SharedBorrow borrow(self);
    if (!borrow) return nullptr;
    const CodecStats stats = borrow.codec().stats();
    // PyRef owns the dict, so any failed step below drops it; release hands the one reference to
    // the caller only at the end.
    PyRef dict{PyDict_New()};
    if (!dict) return nullptr;
    // Keys are set in this order, which is also the order the dict lists them in.
    const std::pair<const char*, size_t> entries[] = {
        {"total_morphemes", stats.total_morphemes},
        {"basic_pua_codes", stats.basic_pua_codes},
        {"supplementary_pua_codes", stats.supplementary_pua_codes},
    };
    for (const auto& [key, value] : entries) {
      // PyDict_SetItemString adds its own reference, so the PyRef drops this one at the end of
      // each iteration; a failed conversion or insert returns at once with the exception set.
      PyRef number{PyLong_FromSize_t(value)};
      if (!number || PyDict_SetItemString(dict.get(), key, number.get()) < 0) return nullptr;
    }
    return dict.release();
  });
}

PyObject* codec_num_morphemes(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    SharedBorrow borrow(self);
    if (!borrow) return nullptr;
    // This is the same count that codec_repr shows.
    return PyLong_FromSize_t(borrow.codec().morf_map().size());
  });
}

// The order of this table is the order the interpreter lists the methods in.
PyMethodDef kMethods[] = {
    {"from_encrypted", as_method(codec_from_encrypted),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_encrypted(path, normalization=\"medium\")\n--\n\n"
     "Load codec from encrypted file (.enc or .bin)\n\n"
     "Auto-detects format based on magic bytes\n\n"
     "Args:\n"
     "    path: Path to encrypted morf_map file (.enc or .bin)\n"
     "    normalization: Normalization level (light, medium, aggressive)\n\n"
     "Example:\n"
     "    >>> codec = SarfCodec.from_encrypted(\"morf_map.bin\")\n"
     "    >>> codec = SarfCodec.from_encrypted(\"morf_map.enc\", \"aggressive\")"},
    {"from_binary", as_method(codec_from_binary), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_binary(path, normalization=\"medium\")\n--\n\n"
     "Load codec from binary morf_map file (.bin)\n\n"
     "Explicit method for binary format"},
    {"encrypt_to_file", as_method(codec_encrypt_to_file), METH_FASTCALL | METH_KEYWORDS,
     "encrypt_to_file($self, path)\n--\n\n"
     "Encrypt and save morf_map to .enc file (legacy JSON format)"},
    {"encrypt_to_binary_file", as_method(codec_encrypt_to_binary_file),
     METH_FASTCALL | METH_KEYWORDS,
     "encrypt_to_binary_file($self, path)\n--\n\n"
     "Encrypt and save morf_map to .bin file (recommended binary format)"},
    {"encode", as_method(codec_encode), METH_FASTCALL | METH_KEYWORDS,
     "encode($self, text)\n--\n\nEncode text (normalize + morpheme -> PUA)"},
    {"decode", as_method(codec_decode), METH_FASTCALL | METH_KEYWORDS,
     "decode($self, text)\n--\n\nDecode text (byte decode + PUA -> morpheme + post-process)"},
    {"normalize", as_method(codec_normalize), METH_FASTCALL | METH_KEYWORDS,
     "normalize($self, text)\n--\n\nNormalize text only"},
    {"roundtrip", as_method(codec_roundtrip), METH_FASTCALL | METH_KEYWORDS,
     "roundtrip($self, text)\n--\n\nRoundtrip test"},
    {"stats", codec_stats, METH_NOARGS, "stats($self)\n--\n\nGet statistics as dict"},
    {"encode_batch", as_method(codec_encode_batch), METH_FASTCALL | METH_KEYWORDS,
     "encode_batch($self, texts, num_threads=None)\n--\n\n"
     "Encode a batch of texts in parallel (releases GIL)\n\n"
     "The texts are processed concurrently on worker threads while the interpreter lock is\n"
     "released, so other Python threads keep running meanwhile.\n\n"
     "Args:\n"
     "    texts: List of texts to encode\n"
     "    num_threads: Number of threads to use (default: CPU count)\n\n"
     "Returns:\n"
     "    List of encoded strings in the same order as input\n\n"
     "Example:\n"
     "    >>> encoded = codec.encode_batch([\"الكتاب\", \"المعلم\"], num_threads=8)"},
    {"decode_batch", as_method(codec_decode_batch), METH_FASTCALL | METH_KEYWORDS,
     "decode_batch($self, texts, num_threads=None)\n--\n\n"
     "Decode a batch of texts in parallel (releases GIL)\n\n"
     "The texts are processed concurrently on worker threads while the interpreter lock is\n"
     "released, so other Python threads keep running meanwhile.\n\n"
     "Args:\n"
     "    texts: List of encoded texts to decode\n"
     "    num_threads: Number of threads to use (default: CPU count)\n\n"
     "Returns:\n"
     "    List of decoded strings in the same order as input\n\n"
     "Example:\n"
     "    >>> decoded = codec.decode_batch(encoded_texts, num_threads=8)"},
    {"roundtrip_batch", as_method(codec_roundtrip_batch), METH_FASTCALL | METH_KEYWORDS,
     "roundtrip_batch($self, texts, num_threads=None)\n--\n\n"
     "Roundtrip test a batch of texts in parallel (releases GIL)\n\n"
     "Args:\n"
     "    texts: List of texts to roundtrip test\n"
     "    num_threads: Number of threads to use (default: CPU count)\n\n"
     "Returns:\n"
     "    List of (normalized, decoded, is_consistent) tuples"},
    {nullptr, nullptr, 0, nullptr},
};

// The setter is nullptr, so num_morphemes is read-only and assigning to it raises AttributeError.
PyGetSetDef kGetSet[] = {
    {"num_morphemes", codec_num_morphemes, nullptr, "Get number of morphemes", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The docstrings here and in kMethods open with a name(signature) line followed by a "--" line,
// from which the interpreter takes __text_signature__; tp_dealloc and new_sarf_codec name the same
// member, SarfCodecObject::codec.
PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "SarfCodec(morf_map, normalization=\"medium\")\n--\n\n"
                    "Python wrapper for SarfCodec - the main encode/decode interface")},
    {Py_tp_new, reinterpret_cast<void*>(codec_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<&SarfCodecObject::codec>)},
    {Py_tp_repr, reinterpret_cast<void*>(codec_repr)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE: the class is not meant to be subclassed, and instances embed a C++
// value that a subclass layout could not extend safely.
PyType_Spec kSpec = {"SarfCodec", sizeof(SarfCodecObject), 0, Py_TPFLAGS_DEFAULT, kSlots};

}  // namespace

// Both strs are taken over before the check, so on every path each is released once. PyTuple_Pack
// adds its own references to the strs and to Py_True or Py_False, so the PyRefs can drop theirs
// afterwards.
PyObject* new_roundtrip_tuple(PyObject* normalized, PyObject* decoded, bool is_consistent) {
  PyRef n{normalized};
  PyRef d{decoded};
  if (!n || !d) return nullptr;
  return PyTuple_Pack(3, n.get(), d.get(), is_consistent ? Py_True : Py_False);
}

// A failed create_class leaves type nullptr with the exception set, and the next call tries again.
PyTypeObject* sarf_codec_type() {
  // Created under the interpreter lock at module initialisation; never freed.
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = create_class(&kSpec);
  return type;
}

// The codec is moved into the new instance; callers pass either sarf_codec_type() or the type
// given to __new__.
PyObject* new_sarf_codec(PyTypeObject* type, SarfCodec codec) {
  return new_instance<&SarfCodecObject::codec>(type, std::move(codec));
}

}  // namespace quarnelith::py
