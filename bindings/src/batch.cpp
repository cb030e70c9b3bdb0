#include "batch.hpp"

#include <algorithm>
#include <atomic>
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

// Why a run produced no results: no worker pool could be built, or a text holds a surrogate
// (which has no UTF-8 form); the first such text in input order is named.
struct BatchFailure {
  PoolError pool_error;            // set when no pool could be built
  std::optional<size_t> surrogate; // else the index of the first text holding a surrogate
};

template <typename T>
using BatchResult = std::expected<std::vector<T>, BatchFailure>;

// Releases the interpreter lock for its lifetime; takes it back on every way out, exceptions
// included, so the entry point's guard runs with the lock held.
class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;
  ~GilRelease() { PyEval_RestoreThread(state_); }

 private:
  PyThreadState* state_;
};

// The units as UTF-8 at the start of `buf`, grown as needed and reused between texts (only its
// growth is ever zero-filled); returns the UTF-8, or nothing at the first surrogate. Writes
// through a pointer: per-character appends cost as much as the codec's own work on short texts.
template <typename Unit>
std::optional<std::string_view> units_to_utf8(const Unit* units, size_t length,
                                              std::string& buf) {
  const size_t room = length * (sizeof(Unit) == 1 ? 2 : sizeof(Unit) == 2 ? 3 : 4);
  if (buf.size() < room) buf.resize(room);
  auto* const begin = reinterpret_cast<unsigned char*>(buf.data());
  auto* d = begin;
  for (size_t i = 0; i < length; ++i) {
    const char32_t c = units[i];
    if (c < 0x80) {
      *d++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *d++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *d++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      if (c >= 0xD800 && c <= 0xDFFF) return std::nullopt;
      *d++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *d++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *d++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      *d++ = static_cast<unsigned char>(0xF0 | (c >> 18));
      *d++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      *d++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *d++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  return std::string_view(buf.data(), static_cast<size_t>(d - begin));
}

// The text as UTF-8 (a view into `buf`); nothing for a text holding a surrogate.
std::optional<std::string_view> to_utf8(const StoredText& text, std::string& buf) {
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

// One result slot per text, each written by exactly one worker.
template <typename T, typename Op>
BatchResult<T> run_batch(std::optional<uint64_t> num_threads, std::span<const StoredText> texts,
                         Op op) {
  std::vector<T> out(texts.size());
  std::atomic<size_t> first_surrogate{SIZE_MAX};
  std::expected<void, PoolError> done;
  {
    GilRelease unlocked;
    done = run_indexed(
        texts.size(),
        [&](size_t i) {
          WorkerScratch& ws = worker_scratch();
          if (const auto utf8 = to_utf8(texts[i], ws.utf8)) {
            out[i] = op(*utf8, ws);
          } else {
            size_t seen = first_surrogate.load();
            while (i < seen && !first_surrogate.compare_exchange_weak(seen, i)) {
            }
          }
          ws.release_large();
        },
        num_threads);
  }
  if (!done) return std::unexpected(BatchFailure{done.error(), std::nullopt});
  if (first_surrogate != SIZE_MAX) return std::unexpected(BatchFailure{{}, first_surrogate.load()});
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

// A str of the batch, kept referenced until the run has ended (a text holding a surrogate is
// found by the workers and reported through its str afterwards).
bool convert_batch_item(PyObject* obj, PyRef* out) {
  if (!PyUnicode_Check(obj)) return refuse(obj, "PyString");
  *out = PyRef{Py_NewRef(obj)};
  return true;
}

// Index of the first str holding a surrogate (a str without a UTF-8 form), or -1.
Py_ssize_t first_without_utf8(const std::vector<PyRef>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    PyObject* s = items[i].get();
    const int kind = PyUnicode_KIND(s);
    if (kind == PyUnicode_1BYTE_KIND) continue;
    const void* data = PyUnicode_DATA(s);
    for (Py_ssize_t j = 0, n = PyUnicode_GET_LENGTH(s); j < n; ++j) {
      const Py_UCS4 c = PyUnicode_READ(kind, data, j);
      if (c >= 0xD800 && c <= 0xDFFF) return static_cast<Py_ssize_t>(i);
    }
  }
  return -1;
}

// Raises the interpreter's own encoding error for a str without a UTF-8 form.
PyObject* raise_no_utf8(PyObject* str) {
  Py_ssize_t unused;
  if (PyUnicode_AsUTF8AndSize(str, &unused) == nullptr) return nullptr;
  return raise_panic("a text without a UTF-8 form was encoded");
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

// The shape of the three batch methods: copy every text out (texts before num_threads), run the
// runner with the lock released, then free the texts and build the list in input order.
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
          return convert_sequence(o, out, convert_batch_item);
        })) {
      return nullptr;
    }
    std::vector<StoredText> texts = stored_texts(items);
    std::optional<uint64_t> num_threads;
    if (slots[1] != nullptr && slots[1] != Py_None) {
      uint64_t count;
      if (!convert_arg("num_threads", slots[1], &count, convert_usize)) {
        // The workers look for surrogates; a bad text still has to be reported first.
        if (const Py_ssize_t bad = first_without_utf8(items); bad >= 0) {
          PyErr_Clear();
          return raise_no_utf8(items[bad].get());
        }
        return nullptr;
      }
      num_threads = count;
    }
    BatchResult<T> results = run(num_threads, borrow.codec(), texts);
    if (!results) {
      if (const auto i = results.error().surrogate) return raise_no_utf8(items[*i].get());
      return raise_text(ErrorClass::kRuntimeError, results.error().pool_error);
    }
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
