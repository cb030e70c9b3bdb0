/*
 * Defines the Python class ZuvrikTokenizer around one core tokenizer per instance. Converter
 * functions turn Python arguments into core values: vocab dicts, merge tuples, morpheme maps, id
 * sequences and texts. The constructor and from_pretrained build a core tokenizer and embed it in
 * a new instance. The instance methods all go through method(), which matches the arguments, takes
 * a shared borrow of the tokenizer, then lets a body convert, call the core and build the Python
 * result. Core failures become ValueError through raise_core_error. The method, getter and slot
 * tables form the spec from which zuvrik_tokenizer_type creates the class.
 */
#include "tokenizer.hpp"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "args.hpp"
#include "classes.hpp"
#include "errors.hpp"
#include "pyref.hpp"
#include "tokenizer/directory.hpp"

namespace quarnelith::py {
namespace {

// A shared borrow of an instance's tokenizer for the length of one call.
class Borrow : public SharedBorrowOf<ZuvrikTokenizerObject> {
 public:
  // The class object and its name go to SharedBorrowOf, which checks self against the class. A
  // false borrow makes every caller here return nullptr at once.
  explicit Borrow(PyObject* self)
      : SharedBorrowOf<ZuvrikTokenizerObject>(self, zuvrik_tokenizer_type(), "ZuvrikTokenizer") {}
  const ZuvrikTokenizer& tokenizer() const { return object().tokenizer; }
};

// Names the embedded member for the new_instance and dealloc_instance templates, so construction
// and teardown address the same field.
constexpr auto kTokenizer = &ZuvrikTokenizerObject::tokenizer;

// Parameter names in call order: slot k of a matched call holds the argument named by entry k, or
// what match_arguments leaves there for an omitted one.
constexpr std::string_view kNewParams[] = {"vocab", "merges", "morpheme_map"};
constexpr std::string_view kPath[] = {"path"};
constexpr std::string_view kEncodeParams[] = {"text", "add_special_tokens"};
constexpr std::string_view kEncodeBatchParams[] = {"texts", "add_special_tokens", "padding"};
constexpr std::string_view kDecodeParams[] = {"ids", "skip_special_tokens"};
constexpr std::string_view kDecodeBatchParams[] = {"batch_ids", "skip_special_tokens"};
constexpr std::string_view kText[] = {"text"};
constexpr std::string_view kSaveParams[] = {"path", "encrypt"};

// The trailing number matches how many leading parameters each body converts with convert_arg
// rather than convert_optional. It is zero for the constructor, where all three may be left out,
// and one for every other entry.
constexpr Signature kNew{"ZuvrikTokenizer.__new__()", kNewParams, 0};
constexpr Signature kFromPretrained{"ZuvrikTokenizer.from_pretrained()", kPath, 1};
constexpr Signature kEncode{"ZuvrikTokenizer.encode()", kEncodeParams, 1};
constexpr Signature kEncodeBatch{"ZuvrikTokenizer.encode_batch()", kEncodeBatchParams, 1};
constexpr Signature kDecode{"ZuvrikTokenizer.decode()", kDecodeParams, 1};
constexpr Signature kDecodeBatch{"ZuvrikTokenizer.decode_batch()", kDecodeBatchParams, 1};
constexpr Signature kTokenize{"ZuvrikTokenizer.tokenize()", kText, 1};
constexpr Signature kSave{"ZuvrikTokenizer.save_pretrained()", kSaveParams, 1};
constexpr const char* kNotEncrypted =
    "save_pretrained(encrypt=True) does not encrypt: the tokenizer files are written as plain "
    "JSON";

// An int in 0..255, as one byte.
bool convert_byte(PyObject* obj, char* out) {
  // PyLong_AsLong returns -1 both for a real -1 and on failure (a non-int, or a value too large
  // for long).
  const long value = PyLong_AsLong(obj);
  // Only a pending exception marks failure. A genuine -1 passes here and is then rejected by the
  // range check below.
  if (value == -1 && PyErr_Occurred()) return false;  // the interpreter's own error
  // Example: 256 or -1 raise OverflowError here, while 255 becomes the byte 0xFF.
  if (value < 0 || value > 255) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  *out = static_cast<char>(value);
  return true;
}

// A sequence of ints 0..255 (bytes, bytearray, a list or tuple of ints, ...) as a byte string.
bool convert_byte_string(PyObject* obj, std::string* out) {
  // bytes and bytearray hold exactly what iterating them would yield.
  if (PyBytes_Check(obj)) {
    // The fast path copies the buffer at once and gives the same bytes the element-by-element path
    // would.
    out->assign(PyBytes_AS_STRING(obj), static_cast<size_t>(PyBytes_GET_SIZE(obj)));
    return true;
  }
  if (PyByteArray_Check(obj)) {
    out->assign(PyByteArray_AS_STRING(obj), static_cast<size_t>(PyByteArray_GET_SIZE(obj)));
    return true;
  }
  // Any other sequence is converted one element at a time. A single element outside 0..255 fails
  // the whole conversion.
  std::vector<char> bytes;
  if (!convert_sequence(obj, &bytes, convert_byte)) return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

// One (left, right, result) tuple of byte sequences.
struct MergeTuple {
  std::string left, right, result;
};

// Each element must convert as a 3-tuple whose three parts are all byte strings.
bool convert_merge_tuple(PyObject* obj, MergeTuple* out) {
  return convert_tuple3(obj, &out->left, &out->right, &out->result, convert_byte_string,
                        convert_byte_string, convert_byte_string);
}

// The k-th tuple becomes the rule of rank k.
std::vector<MergeRule> merge_rules_from_tuples(std::vector<MergeTuple> tuples) {
  // The tuples are taken by value, so their strings can be moved into the rules rather than
  // copied.
  std::vector<MergeRule> rules;
  rules.reserve(tuples.size());
  for (size_t k = 0; k < tuples.size(); ++k) {
    MergeTuple& t = tuples[k];
    // Example: [(b"a", b"b", b"ab"), (b"ab", b"c", b"abc")] yields rules of rank 0 and 1. Input
    // order alone decides the rank.
    rules.push_back({{std::move(t.left), std::move(t.right)}, std::move(t.result),
                     static_cast<uint32_t>(k)});
  }
  return rules;
}

// Keys are copied into owned strings, since the vocab outlives the argument objects.
bool convert_vocab(PyObject* obj, Vocab* out) {
  return convert_dict(obj, out, convert_text_copy, convert_u32);
}

// Maps each text key to the single character that convert_char accepts for it.
bool convert_morpheme_map(PyObject* obj, MorphemeCharMap* out) {
  return convert_dict(obj, out, convert_text_copy, convert_char);
}

bool convert_merges(PyObject* obj, std::vector<MergeTuple>* out) {
  return convert_sequence(obj, out, convert_merge_tuple);
}

bool convert_ids(PyObject* obj, std::vector<uint32_t>* out) {
  return convert_sequence(obj, out, convert_u32);
}

// Each inner sequence goes through convert_ids, so the input must be a sequence of id sequences.
bool convert_batch_ids(PyObject* obj, std::vector<std::vector<uint32_t>>* out) {
  return convert_sequence(obj, out, convert_ids);
}

bool convert_texts(PyObject* obj, std::vector<std::string>* out) {
  return convert_sequence(obj, out, convert_text_copy);
}

// An optional parameter where None, too, keeps the default.
template <typename T, typename Converter>
bool convert_optional_or_none(std::string_view name, PyObject* obj, T* out, Converter convert) {
  // None short-circuits and leaves *out at the default the caller set. Any other object goes on to
  // convert_optional.
  return obj == Py_None || convert_optional(name, obj, out, convert);
}

PyObject* new_id_list(const std::vector<uint32_t>& ids) {
  // PyRef owns the list until release. An early return drops it, together with the ids already
  // stored; slots not yet filled are still NULL, which list deallocation accepts.
  PyRef list{PyList_New(static_cast<Py_ssize_t>(ids.size()))};
  if (!list) return nullptr;
  for (size_t i = 0; i < ids.size(); ++i) {
    PyObject* id = PyLong_FromUnsignedLong(ids[i]);
    if (id == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), id);  // steals id
  }
  // Hands the list's single reference to the caller.
  return list.release();
}

PyObject* new_str_list(const std::vector<std::string>& strings) {
  PyRef list{PyList_New(static_cast<Py_ssize_t>(strings.size()))};
  if (!list) return nullptr;
  for (size_t i = 0; i < strings.size(); ++i) {
    PyObject* s = new_str(strings[i]);
    if (s == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);  // steals s
  }
  return list.release();
}

// All three parameters may be omitted or None. The tokenizer is then built from empty containers,
// and ZuvrikTokenizer::build decides whether that is acceptable.
PyObject* tokenizer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject* slots[3];
    if (!match_tuple_dict(kNew, args, kwargs, slots)) return nullptr;
    Vocab vocab;
    std::vector<MergeTuple> merges;
    MorphemeCharMap morpheme_map;
    // Arguments are converted in parameter order, so the first bad argument is the one reported.
    if (!convert_optional_or_none("vocab", slots[0], &vocab, convert_vocab) ||
        !convert_optional_or_none("merges", slots[1], &merges, convert_merges) ||
        !convert_optional_or_none("morpheme_map", slots[2], &morpheme_map,
                                  convert_morpheme_map)) {
      return nullptr;
    }
    // Merge tuples become ranked rules only here, after every argument has converted.
    auto tokenizer = ZuvrikTokenizer::build(
        std::move(vocab), merge_rules_from_tuples(std::move(merges)), std::move(morpheme_map));
    // A rejected combination of vocab, merges and morpheme map surfaces as ValueError.
    if (!tokenizer) return raise_core_error(tokenizer.error(), ErrorClass::kValueError);
    return new_instance<kTokenizer>(type, std::move(*tokenizer));
  });
}

// The common shape of the instance methods: match the arguments, borrow the tokenizer, then
// convert and run in body(tokenizer, slots).
template <size_t N, typename Body>
PyObject* method(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kw, Body body) {
  // The borrow is taken only after the arguments match, so a malformed call never touches the
  // instance. The borrow lives until the lambda returns, which covers conversion, the core call
  // and building the result.
  return guard([&]() -> PyObject* {
    PyObject* slots[N];
    if (!match_arguments(sig, args, nargs, kw, slots)) return nullptr;
    Borrow borrow(self);
    if (!borrow) return nullptr;
    return body(borrow.tokenizer(), slots);
  });
}

PyObject* tokenizer_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    Borrow borrow(self);
    if (!borrow) return nullptr;
    // vocab is reached through a pointer-like member; its size fills %zu.
    return PyUnicode_FromFormat("ZuvrikTokenizer(vocab_size=%zu)",
                                borrow.tokenizer().vocab->size());
  });
}

// Getter for vocab_size. The closure argument is unused.
PyObject* tokenizer_vocab_size(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    Borrow borrow(self);
    if (!borrow) return nullptr;
    return PyLong_FromSize_t(borrow.tokenizer().vocab->size());
  });
}

// Static method, so the first parameter carries no instance and is ignored.
PyObject* tokenizer_from_pretrained(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kw) {
  return guard([&]() -> PyObject* {
    return call_with_one<std::string_view>(
        kFromPretrained, args, nargs, kw, convert_text, [](std::string_view path) -> PyObject* {
          auto tokenizer = from_pretrained(path);
          if (!tokenizer) return raise_core_error(tokenizer.error(), ErrorClass::kValueError);
          // A static method gets no type argument, so the class is fetched here. It is nullptr
          // with an exception set if the class cannot be created.
          PyTypeObject* type = zuvrik_tokenizer_type();
          if (type == nullptr) return nullptr;
          return new_instance<kTokenizer>(type, std::move(*tokenizer));
        });
  });
}

PyObject* tokenizer_encode(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kw) {
  // convert_text yields a UTF-8 view of the str argument. add_special_tokens defaults to true.
  return method<2>(kEncode, self, args, nargs, kw,
                   [](const ZuvrikTokenizer& t, PyObject** slots) -> PyObject* {
                     std::string_view text;
                     bool add_special_tokens = true;
                     if (!convert_arg("text", slots[0], &text, convert_text) ||
                         !convert_optional("add_special_tokens", slots[1], &add_special_tokens,
                                           convert_bool)) {
                       return nullptr;
                     }
                     std::vector<uint32_t> ids;
                     // encode_into reports no failure, so the only errors left are in building the
                     // list.
                     encode_into(t, text, add_special_tokens, ids);
                     return new_id_list(ids);
                   });
}

PyObject* tokenizer_encode_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kw) {
  return method<3>(
      kEncodeBatch, self, args, nargs, kw,
      [](const ZuvrikTokenizer& t, PyObject** slots) -> PyObject* {
        // Texts are copied into owned strings through convert_text_copy before any encoding
        // starts.
        std::vector<std::string> texts;
        bool add_special_tokens = true;
        bool padding = false;
        if (!convert_arg("texts", slots[0], &texts, convert_texts) ||
            !convert_optional("add_special_tokens", slots[1], &add_special_tokens,
                              convert_bool) ||
            !convert_optional("padding", slots[2], &padding, convert_bool)) {
          return nullptr;
        }
        std::vector<std::vector<uint32_t>> batch(texts.size());
        size_t longest = 0;
        // longest tracks the longest encoded row; it is used only when padding is on.
        for (size_t i = 0; i < texts.size(); ++i) {
          encode_into(t, texts[i], add_special_tokens, batch[i]);
          longest = std::max(longest, batch[i].size());
        }
        // Padding appends the literal 0, whatever the vocabulary gives that id.
        if (padding) {
          // Example: rows of length 3 and 5 become 5 and 5, the first gaining two zeros. resize
          // only grows here, since longest is at least every row's size.
          for (std::vector<uint32_t>& ids : batch) ids.resize(longest, 0);
        }
        // The outer list owns each inner list as it is stored. A failure drops the outer list and,
        // with it, the inner lists already stored.
        PyRef list{PyList_New(static_cast<Py_ssize_t>(batch.size()))};
        if (!list) return nullptr;
        for (size_t i = 0; i < batch.size(); ++i) {
          PyObject* ids = new_id_list(batch[i]);
          if (ids == nullptr) return nullptr;
          PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), ids);  // steals ids
        }
        return list.release();
      });
}

PyObject* tokenizer_decode(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kw) {
  return method<2>(kDecode, self, args, nargs, kw,
                   [](const ZuvrikTokenizer& t, PyObject** slots) -> PyObject* {
                     std::vector<uint32_t> ids;
                     // Special tokens are skipped unless the caller passes False.
                     bool skip_special_tokens = true;
                     if (!convert_arg("ids", slots[0], &ids, convert_ids) ||
                         !convert_optional("skip_special_tokens", slots[1],
                                           &skip_special_tokens, convert_bool)) {
                       return nullptr;
                     }
                     // decode can fail, for example on ids the tokenizer rejects, and that failure
                     // becomes ValueError.
                     auto text = decode(t, ids, skip_special_tokens);
                     if (!text) return raise_core_error(text.error(), ErrorClass::kValueError);
                     return new_str(*text);
                   });
}

PyObject* tokenizer_decode_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kw) {
  return method<2>(kDecodeBatch, self, args, nargs, kw,
                   [](const ZuvrikTokenizer& t, PyObject** slots) -> PyObject* {
                     std::vector<std::vector<uint32_t>> batch;
                     bool skip_special_tokens = true;
                     if (!convert_arg("batch_ids", slots[0], &batch, convert_batch_ids) ||
                         !convert_optional("skip_special_tokens", slots[1],
                                           &skip_special_tokens, convert_bool)) {
                       return nullptr;
                     }
                     // Every row is decoded before any Python str is made. The first failing row
                     // aborts the whole call, so no partial list is returned.
                     std::vector<std::string> texts;
                     texts.reserve(batch.size());
                     for (const std::vector<uint32_t>& ids : batch) {
                       auto text = decode(t, ids, skip_special_tokens);
                       if (!text) return raise_core_error(text.error(), ErrorClass::kValueError);
                       texts.push_back(std::move(*text));
                     }
                     return new_str_list(texts);
                   });
}

PyObject* tokenizer_tokenize(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kw) {
  return method<1>(kTokenize, self, args, nargs, kw,
                   [](const ZuvrikTokenizer& t, PyObject** slots) -> PyObject* {
                     std::string_view text;
                     if (!convert_arg("text", slots[0], &text, convert_text)) return nullptr;
                     // tokenize can fail in the core, and its error becomes ValueError like the
                     // others.
                     auto tokens = tokenize(t, text);
                     if (!tokens) return raise_core_error(tokens.error(), ErrorClass::kValueError);
                     return new_str_list(*tokens);
                   });
}

PyObject* tokenizer_save_pretrained(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kw) {
  return method<2>(kSave, self, args, nargs, kw,
                   [](const ZuvrikTokenizer& t, PyObject** slots) -> PyObject* {
                     std::string_view path;
                     // The encrypt flag is still passed to save_pretrained below after the
                     // warning.
                     bool encrypt = false;
                     if (!convert_arg("path", slots[0], &path, convert_text) ||
                         !convert_optional("encrypt", slots[1], &encrypt, convert_bool)) {
                       return nullptr;
                     }
                     // Callers rely on the call writing the files, so encrypt=True still
                     // writes them, but never silently: they are plain JSON. The warning comes
                     // first, so that where warnings are errors nothing is written.
                     if (encrypt && PyErr_WarnEx(PyExc_UserWarning, kNotEncrypted, 1) < 0) {
                       return nullptr;
                     }
                     auto saved = save_pretrained(t, path, encrypt);
                     if (!saved) return raise_core_error(saved.error(), ErrorClass::kValueError);
                     Py_RETURN_NONE;
                   });
}

// The order of this table is the order the interpreter lists the methods in.
PyMethodDef kMethods[] = {
    {"from_pretrained", as_method(tokenizer_from_pretrained),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_pretrained(path)\n--\n\nLoad tokenizer from directory"},
    {"encode", as_method(tokenizer_encode), METH_FASTCALL | METH_KEYWORDS,
     "encode($self, text, add_special_tokens=True)\n--\n\nEncode text to token IDs"},
    {"encode_batch", as_method(tokenizer_encode_batch), METH_FASTCALL | METH_KEYWORDS,
     "encode_batch($self, texts, add_special_tokens=True, padding=False)\n--\n\n"
     "Encode batch of texts"},
    {"decode", as_method(tokenizer_decode), METH_FASTCALL | METH_KEYWORDS,
     "decode($self, ids, skip_special_tokens=True)\n--\n\nDecode token IDs to text"},
    {"decode_batch", as_method(tokenizer_decode_batch), METH_FASTCALL | METH_KEYWORDS,
     "decode_batch($self, batch_ids, skip_special_tokens=True)\n--\n\n"
     "Decode batch of token IDs"},
    {"tokenize", as_method(tokenizer_tokenize), METH_FASTCALL | METH_KEYWORDS,
     "tokenize($self, text)\n--\n\nTokenize text to subwords"},
    {"save_pretrained", as_method(tokenizer_save_pretrained), METH_FASTCALL | METH_KEYWORDS,
     "save_pretrained($self, path, encrypt=False)\n--\n\nSave tokenizer to directory"},
    {nullptr, nullptr, 0, nullptr},
};

// vocab_size has no setter, so the attribute is read-only and assigning to it raises
// AttributeError.
PyGetSetDef kGetSet[] = {
    {"vocab_size", tokenizer_vocab_size, nullptr, "Get vocabulary size", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Each docstring's "name(signature)\n--\n\n" prefix gives the interpreter its text signature for
// help() and inspect.
PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>("ZuvrikTokenizer(vocab=None, merges=None, morpheme_map=None)\n"
                                  "--\n\nPython-facing tokenizer class")},
    {Py_tp_new, reinterpret_cast<void*>(tokenizer_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<kTokenizer>)},
    {Py_tp_repr, reinterpret_cast<void*>(tokenizer_repr)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE: instances embed a C++ value that a subclass layout could not extend
// safely.
PyType_Spec kSpec = {"ZuvrikTokenizer", sizeof(ZuvrikTokenizerObject), 0, Py_TPFLAGS_DEFAULT,
                     kSlots};

}  // namespace

// The cached pointer stays nullptr when create_class fails, so a later call tries again. Once
// created, the class is reused for the life of the process.
PyTypeObject* zuvrik_tokenizer_type() {
  // Created under the interpreter lock at module initialisation; never freed.
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = create_class(&kSpec);
  return type;
}

}  // namespace quarnelith::py
