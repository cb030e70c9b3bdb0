#include "batch.hpp"

#include <unistd.h>

#include <algorithm>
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
#include "text/codec.hpp"

namespace quarnelith::py {
namespace {

constexpr std::string_view kTextsNumThreads[] = {"texts", "num_threads"};
constexpr Signature kEncodeBatch{"SarfCodec.encode_batch()", kTextsNumThreads, 1};
constexpr Signature kDecodeBatch{"SarfCodec.decode_batch()", kTextsNumThreads, 1};
constexpr Signature kRoundtripBatch{"SarfCodec.roundtrip_batch()", kTextsNumThreads, 1};

// A text in CPython's storage form: `length` code points of `kind` bytes each (1, 2 or 4). The
// bytes belong to a str that the caller keeps referenced until the run has ended.
struct StoredText {
  const void* data = nullptr;
  size_t length = 0;
  int kind = 1;
};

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

// The units as UTF-8 at the start of `buf`, grown as needed and reused between texts (only its
// growth is ever zero-filled). REQUIRES: no surrogate among the units (the batch method refuses
// such texts before the run).
template <typename Unit>
std::string_view units_to_utf8(const Unit* units, size_t length, std::string& buf) {
  const size_t room = length * kMaxUtf8PerUnit<Unit>;
  if (buf.size() < room) buf.resize(room);
  return std::string_view(buf.data(), write_units_as_utf8(units, length, buf.data()));
}

// The text as UTF-8 (a view into `buf`).
std::string_view to_utf8(const StoredText& text, std::string& buf) {
  switch (text.kind) {
    case 1: return units_to_utf8(static_cast<const uint8_t*>(text.data), text.length, buf);
    case 2: return units_to_utf8(static_cast<const uint16_t*>(text.data), text.length, buf);
    default: return units_to_utf8(static_cast<const uint32_t*>(text.data), text.length, buf);
  }
}

template <typename Unit, typename Wide>
std::string narrow_to(const Wide* chars, size_t count) {
  std::string data(count * sizeof(Unit), '\0');
  auto* d = reinterpret_cast<Unit*>(data.data());
  for (size_t i = 0; i < count; ++i) d[i] = static_cast<Unit>(chars[i]);
  return data;
}

// Decodes UTF-8 into `units` (sized to at least as many code points as the text has bytes),
// returning the count and the largest code point; stops early, returning nullopt, at a code
// point that Unit cannot hold.
template <typename Unit>
std::optional<std::pair<size_t, char32_t>> decode_into(std::string_view utf8, Unit* units) {
  auto p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = p + utf8.size();
  size_t count = 0;
  char32_t max_char = 0;
  while (p < end) {
    char32_t c = *p < 0x80 ? *p++ : decode_utf8(p, end);
    if (c == kInvalidChar) c = kReplacementChar;
    if constexpr (sizeof(Unit) < 4) {
      if (c > 0xFFFF) return std::nullopt;
    }
    max_char = std::max(max_char, c);
    units[count++] = static_cast<Unit>(c);
  }
  return std::pair{count, max_char};
}

// Buffers a worker reuses from text to text, so that a text costs one allocation: its result.
struct WorkerScratch {
  // A buffer that a long text grew past this is freed after that text: the process-wide pool's
  // threads live as long as the process and would otherwise keep the memory for good.
  static constexpr size_t kRetainedBytes = size_t{1} << 20;

  std::string utf8;     // the text as UTF-8
  std::string scratch;  // the codec's intermediate text
  std::string out;      // the codec's result
  std::u16string units16;
  std::u32string units32;

  void release_large() {
    release_if_large(utf8);
    release_if_large(scratch);
    release_if_large(out);
    release_if_large(units16);
    release_if_large(units32);
  }

 private:
  template <typename S>
  static void release_if_large(S& s) {
    if (s.capacity() * sizeof(typename S::value_type) > kRetainedBytes) S().swap(s);
  }
};

WorkerScratch& worker_scratch() {
  thread_local WorkerScratch scratch;
  return scratch;
}

// Calls release_large when a text is done, also when its work threw.
struct ReleaseLarge {
  WorkerScratch& ws;
  ~ReleaseLarge() { ws.release_large(); }
};

// UTF-8 from the core (valid; a stray invalid sequence would become U+FFFD) to storage form.
// Nearly every result (Arabic, basic Private-Use-Area) fits 16-bit units, so that is tried first.
StoredResult to_stored(std::string_view utf8, WorkerScratch& ws) {
  std::u16string& units16 = ws.units16;
  std::u32string& units32 = ws.units32;
  if (units16.size() < utf8.size()) units16.resize(utf8.size());
  StoredResult result;
  if (const auto decoded = decode_into(utf8, units16.data())) {
    const auto [count, max_char] = *decoded;
    result.length = count;
    result.max_char = max_char;
    if (max_char < 0x80) {
      result.data.assign(utf8);  // ASCII: the bytes are the storage form
    } else if (max_char < 0x100) {
      result.data = narrow_to<uint8_t>(units16.data(), count);
    } else {
      result.data.assign(reinterpret_cast<const char*>(units16.data()), count * 2);
    }
    return result;
  }
  if (units32.size() < utf8.size()) units32.resize(utf8.size());
  const auto [count, max_char] = *decode_into(utf8, units32.data());
  result.length = count;
  result.max_char = max_char;
  result.data.assign(reinterpret_cast<const char*>(units32.data()), count * 4);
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
          WorkerScratch& ws = worker_scratch();
          const ReleaseLarge release{ws};
          out[i] = op(to_utf8(texts[i], ws.utf8), ws);
        },
        num_threads);
  }
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

BatchResult<StoredResult> run_encode_batch(std::optional<uint64_t> num_threads,
                                           const SarfCodec& codec,
                                           std::span<const StoredText> texts) {
  return run_batch<StoredResult>(num_threads, texts, [&](std::string_view t, WorkerScratch& ws) {
    encode_text_into(codec.encoder(), t, ws.scratch, ws.out);
    return to_stored(ws.out, ws);
  });
}

BatchResult<StoredResult> run_decode_batch(std::optional<uint64_t> num_threads,
                                           const SarfCodec& codec,
                                           std::span<const StoredText> texts) {
  return run_batch<StoredResult>(num_threads, texts, [&](std::string_view t, WorkerScratch& ws) {
    decode_text_into(codec.decoder(), t, ws.scratch, ws.out);
    return to_stored(ws.out, ws);
  });
}

BatchResult<StoredRoundtrip> run_roundtrip_batch(std::optional<uint64_t> num_threads,
                                                 const SarfCodec& codec,
                                                 std::span<const StoredText> texts) {
  return run_batch<StoredRoundtrip>(num_threads, texts, [&](std::string_view t, WorkerScratch& ws) {
    const RoundtripResult r = codec.roundtrip(t);
    return StoredRoundtrip{to_stored(r.normalized, ws), to_stored(r.decoded, ws),
                           r.is_consistent};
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
  for (const PyRef& item : items) {
    texts.push_back(StoredText{PyUnicode_DATA(item.get()),
                               static_cast<size_t>(PyUnicode_GET_LENGTH(item.get())),
                               PyUnicode_KIND(item.get())});
  }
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
