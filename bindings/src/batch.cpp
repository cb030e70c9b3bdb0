#include "batch.hpp"

#include <unistd.h>

#include <cxxabi.h>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "args.hpp"
#include "common/utf8.hpp"
#include "errors.hpp"
#include "pool/pool.hpp"
#include "pyref.hpp"
#include "sarf_codec.hpp"
#include "str_storage.hpp"
#include "text/codec.hpp"

namespace quarnelith::py {
namespace {

constexpr std::string_view kTextsNumThreads[] = {"texts", "num_threads"};
constexpr Signature kEncodeBatch{"SarfCodec.encode_batch()", kTextsNumThreads, 1};
constexpr Signature kDecodeBatch{"SarfCodec.decode_batch()", kTextsNumThreads, 1};
constexpr Signature kRoundtripBatch{"SarfCodec.roundtrip_batch()", kTextsNumThreads, 1};

// A result in the narrowest storage form that holds it: `length` code points whose largest is
// `max_char`, each as wide as that requires (1 byte below U+0100, 2 below U+10000, else 4).
struct StoredResult {
  std::string data;
  size_t length = 0;
  uint32_t max_char = 0;
};

struct StoredRoundtrip {
  StoredResult normalized;
  StoredResult decoded;
  bool is_consistent = false;
};

// No worker pool could be built, so no text was run.
template <typename T>
using BatchResult = std::expected<std::vector<T>, PoolError>;

// Releases the interpreter lock for its lifetime and takes it back on every way out, exceptions
// included, so the entry point's guard runs with the lock held.
class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;
  ~GilRelease() { retake_interpreter_lock(state_); }

 private:
  // An interpreter that is finalizing ends a daemon thread that asks for the lock back: Python
  // 3.13 calls pthread_exit, whose forced unwind would leave through this noexcept destructor
  // (std::terminate: the process aborts at exit) and would otherwise run our destructors, which
  // release Python objects, without the lock. So the thread stays here instead, parked until
  // the process ends, which is what later Pythons do by themselves. Nothing of the batch is
  // held by then: the run has finished and its pool is gone.
  static void retake_interpreter_lock(PyThreadState* state) noexcept {
    try {
      PyEval_RestoreThread(state);
    } catch (abi::__forced_unwind&) {
      for (;;) pause();
    }
  }

  PyThreadState* state_;
};

TextBuffers& worker_scratch() {
  thread_local TextBuffers scratch;
  return scratch;
}

// Calls release_large when a text is done, also when its work threw.
struct ReleaseLarge {
  TextBuffers& ws;
  ~ReleaseLarge() { ws.release_large(); }
};

// UTF-8 from the core (valid; a stray invalid sequence would become U+FFFD) to storage form,
// decoded straight into the result's bytes.
StoredResult to_stored(std::string_view utf8) {
  StoredResult result;
  // Decoded into room of exactly the form's size. (resize_and_overwrite's second argument is
  // not used: libstdc++ 12 passes the capacity there, not the size asked for.)
  auto decode = [&](std::string_view valid_or_not, const StorageForm& form) {
    const size_t size = form.length * form.unit_size();
    bool decoded = false;
    result.data.resize_and_overwrite(size, [&](char* dest, size_t) {
      decoded = decode_to_storage(valid_or_not, form, dest);
      return size;
    });
    result.length = form.length;
    result.max_char = form.max_char;
    return decoded;
  };
  if (!decode(utf8, storage_form_of(utf8))) {
    const std::string valid = to_utf8_lossy(utf8);
    decode(valid, storage_form_of(valid));
  }
  return result;
}

// One result slot per text, each written by exactly one worker. An exception thrown by a worker
// (std::bad_alloc) reaches the caller once the run has stopped, lock held again.
template <typename T, typename Op>
BatchResult<T> run_batch(std::optional<uint64_t> num_threads, std::span<const StoredText> texts,
                         Op op) {
  std::vector<T> out(texts.size());
  std::expected<void, PoolError> done;
  {
    GilRelease unlocked;
    done = run_indexed(
        texts.size(),
        [&](size_t i) {
          TextBuffers& ws = worker_scratch();
          const ReleaseLarge release{ws};
          out[i] = op(texts[i], ws);
        },
        num_threads);
  }
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

BatchResult<StoredResult> run_encode_batch(std::optional<uint64_t> num_threads,
                                           const SarfCodec& codec,
                                           std::span<const StoredText> texts) {
  const Encoder& encoder = codec.encoder();
  return run_batch<StoredResult>(num_threads, texts, [&](const StoredText& t, TextBuffers& ws) {
    // Normalized in the pass that reads the text when the encoder takes the level road (a text
    // holding a surrogate never gets here).
    const auto normalized = encodes_by_level(encoder)
                                ? normalize_stored_to_utf8(t, encoder.level, ws.scratch)
                                : std::nullopt;
    if (normalized) {
      encode_normalized_into(encoder, *normalized, ws.out);
    } else {
      encode_text_into(encoder, stored_as_utf8(t, ws.utf8), ws.scratch, ws.out);
    }
    return to_stored(ws.out);
  });
}

BatchResult<StoredResult> run_decode_batch(std::optional<uint64_t> num_threads,
                                           const SarfCodec& codec,
                                           std::span<const StoredText> texts) {
  return run_batch<StoredResult>(num_threads, texts, [&](const StoredText& t, TextBuffers& ws) {
    // A str's UTF-8 form is valid.
    decode_text_into(codec.decoder(), stored_as_utf8(t, ws.utf8), ws.scratch, ws.out,
                     TextUtf8::kValid);
    return to_stored(ws.out);
  });
}

BatchResult<StoredRoundtrip> run_roundtrip_batch(std::optional<uint64_t> num_threads,
                                                 const SarfCodec& codec,
                                                 std::span<const StoredText> texts) {
  return run_batch<StoredRoundtrip>(num_threads, texts,
                                    [&](const StoredText& t, TextBuffers& ws) {
    const RoundtripResult r = codec.roundtrip(stored_as_utf8(t, ws.utf8));
    return StoredRoundtrip{to_stored(r.normalized), to_stored(r.decoded), r.is_consistent};
  });
}

// A str of the batch, kept referenced until the run has ended. A str holding a surrogate fails
// here, with the interpreter's own encoding error, as its conversion to UTF-8 would; the
// workers do that conversion later.
bool convert_batch_item(PyObject* obj, PyRef* out) {
  if (!PyUnicode_Check(obj)) return refuse(obj, "PyString");
  if (str_holds_surrogate(obj)) {
    std::string_view unused;
    if (!convert_text(obj, &unused)) return false;  // the interpreter's own encoding error
  }
  *out = PyRef{Py_NewRef(obj)};
  return true;
}

// Where each str of the batch keeps its characters. The run reads them in place: a str never
// changes once made (the in-place forms of concatenation require the one and only reference, and
// `items` holds another), and the references in `items` keep every str alive until the run ends.
std::vector<StoredText> stored_texts(const std::vector<PyRef>& items) {
  std::vector<StoredText> texts;
  texts.reserve(items.size());
  for (const PyRef& item : items) texts.push_back(stored_text(item.get()));
  return texts;
}

PyObject* new_str_from(const StoredResult& r) {
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(r.length), r.max_char);
  if (str != nullptr) std::memcpy(PyUnicode_DATA(str), r.data.data(), r.data.size());
  return str;
}

PyObject* new_roundtrip_from(const StoredRoundtrip& r) {
  return new_roundtrip_tuple(new_str_from(r.normalized), new_str_from(r.decoded),
                             r.is_consistent);
}

// The shape of the three batch methods: convert every text (texts before num_threads; a bad item
// ends the call before any pool is built or any text runs), run the runner with the lock
// released, then free the texts and build the list in input order.
template <typename T, typename Runner, typename ToPython>
PyObject* batch_method(const Signature& sig, PyObject* self, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kw, Runner run, ToPython to_python) {
  return guard([&]() -> PyObject* {
    PyObject* slots[2];
    if (!match_arguments(sig, args, nargs, kw, slots)) return nullptr;
    PyRef keep_alive{Py_NewRef(self)};  // held across the unlocked run, past the borrow
    SharedBorrow borrow(self);
    if (!borrow) return nullptr;
    std::vector<PyRef> items;
    if (!convert_arg("texts", slots[0], &items, [](PyObject* o, std::vector<PyRef>* out) {
          return convert_sequence_in_place(o, out, convert_batch_item);
        })) {
      return nullptr;
    }
    std::optional<uint64_t> num_threads;
    if (slots[1] != nullptr && slots[1] != Py_None) {
      uint64_t count;
      if (!convert_arg("num_threads", slots[1], &count, convert_usize)) return nullptr;
      num_threads = count;
    }
    BatchResult<T> results = run(num_threads, borrow.codec(), stored_texts(items));
    if (!results) return raise_text(ErrorClass::kRuntimeError, results.error());
    items.clear();
    PyRef list{PyList_New(static_cast<Py_ssize_t>(results->size()))};
    if (!list) return nullptr;
    for (size_t i = 0; i < results->size(); ++i) {
      PyObject* item = to_python((*results)[i]);
      if (item == nullptr) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return list.release();
  });
}

}  // namespace

PyObject* codec_encode_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kw) {
  return batch_method<StoredResult>(kEncodeBatch, self, args, nargs, kw, run_encode_batch,
                                    new_str_from);
}

PyObject* codec_decode_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kw) {
  return batch_method<StoredResult>(kDecodeBatch, self, args, nargs, kw, run_decode_batch,
                                    new_str_from);
}

PyObject* codec_roundtrip_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kw) {
  return batch_method<StoredRoundtrip>(kRoundtripBatch, self, args, nargs, kw,
                                       run_roundtrip_batch, new_roundtrip_from);
}

}  // namespace quarnelith::py
