#include "batch.hpp"

#include <Python.h>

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

// One result slot per text, each written by exactly one worker.
template <typename T, typename Op>
BatchResult<T> run_batch(std::optional<uint64_t> num_threads,
                         const std::vector<std::string>& texts, Op op) {
  std::vector<T> out(texts.size());
  std::expected<void, PoolError> done;
  {
    GilRelease unlocked;
    done = run_indexed(texts.size(), [&](size_t i) { out[i] = op(texts[i]); }, num_threads);
  }
  if (!done) return std::unexpected(done.error());
  return out;
}

}  // namespace

BatchResult<std::string> run_encode_batch(std::optional<uint64_t> num_threads,
                                          const SarfCodec& codec,
                                          const std::vector<std::string>& texts) {
  return run_batch<std::string>(num_threads, texts,
                                [&](const std::string& t) { return codec.encode(t); });
}

BatchResult<std::string> run_decode_batch(std::optional<uint64_t> num_threads,
                                          const SarfCodec& codec,
                                          const std::vector<std::string>& texts) {
  return run_batch<std::string>(num_threads, texts,
                                [&](const std::string& t) { return codec.decode(t); });
}

BatchResult<RoundtripResult> run_roundtrip_batch(std::optional<uint64_t> num_threads,
                                                 const SarfCodec& codec,
                                                 const std::vector<std::string>& texts) {
  return run_batch<RoundtripResult>(num_threads, texts,
                                    [&](const std::string& t) { return codec.roundtrip(t); });
}

}  // namespace quarnelith::py
