#include "batch.hpp"

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "utf8.hpp"

namespace quarnelith::py {
namespace {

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

// UTF-8 from the core (valid; a stray invalid sequence would become U+FFFD) to storage form.
// Nearly every result (Arabic, basic Private-Use-Area) fits 16-bit units, so that is tried first.
StoredResult to_stored(std::string_view utf8) {
  thread_local std::u16string units16;  // reused by every text a worker takes
  thread_local std::u32string units32;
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
          thread_local std::string buf;  // reused by every text a worker takes
          if (const auto utf8 = to_utf8(texts[i], buf)) {
            out[i] = op(*utf8);
            return;
          }
          size_t seen = first_surrogate.load();
          while (i < seen && !first_surrogate.compare_exchange_weak(seen, i)) {
          }
        },
        num_threads);
  }
  if (!done) return std::unexpected(BatchFailure{done.error(), std::nullopt});
  if (first_surrogate != SIZE_MAX) return std::unexpected(BatchFailure{{}, first_surrogate.load()});
  return out;
}

}  // namespace

BatchResult<StoredResult> run_encode_batch(std::optional<uint64_t> num_threads,
                                           const SarfCodec& codec,
                                           std::span<const StoredText> texts) {
  return run_batch<StoredResult>(num_threads, texts, [&](std::string_view t) {
    thread_local std::string scratch, out;  // reused by every text a worker takes
    encode_text_into(codec.encoder(), t, scratch, out);
    return to_stored(out);
  });
}

BatchResult<StoredResult> run_decode_batch(std::optional<uint64_t> num_threads,
                                           const SarfCodec& codec,
                                           std::span<const StoredText> texts) {
  return run_batch<StoredResult>(num_threads, texts, [&](std::string_view t) {
    thread_local std::string scratch, out;  // reused by every text a worker takes
    decode_text_into(codec.decoder(), t, scratch, out);
    return to_stored(out);
  });
}

BatchResult<StoredRoundtrip> run_roundtrip_batch(std::optional<uint64_t> num_threads,
                                                 const SarfCodec& codec,
                                                 std::span<const StoredText> texts) {
  return run_batch<StoredRoundtrip>(num_threads, texts, [&](std::string_view t) {
    const RoundtripResult r = codec.roundtrip(t);
    return StoredRoundtrip{to_stored(r.normalized), to_stored(r.decoded), r.is_consistent};
  });
}

}  // namespace quarnelith::py
